// The writes of one hot-plug cost the same on a long history as on a fresh
// one: every statement they run finds its rows through an index and sorts
// nothing, so its work does not follow the number of sessions a device had.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "kalvera_storage/writer/apply.hpp"
#include "support.hpp"

namespace {
namespace per_event_cost_test_cases {

using namespace storage_test;
namespace rows = kalvera_storage::rows;
namespace writer = kalvera_storage::writer;
using writer::WriteOp;

constexpr const char* kDevice = "00000000000000aa";

// The statements run while it lives, with the virtual-machine steps each
// took (summed per statement text).
class StatementLog {
public:
    explicit StatementLog(db::Connection& conn) : conn_(conn) {
        sqlite3_trace_v2(conn_.raw(), SQLITE_TRACE_PROFILE, &StatementLog::on_trace, this);
    }
    ~StatementLog() { sqlite3_trace_v2(conn_.raw(), 0, nullptr, nullptr); }
    StatementLog(const StatementLog&) = delete;
    StatementLog& operator=(const StatementLog&) = delete;

    [[nodiscard]] std::int64_t steps() const {
        std::int64_t total = 0;
        for (const auto& [sql, n] : steps_) total += n;
        return total;
    }
    [[nodiscard]] const std::map<std::string, std::int64_t>& per_statement() const { return steps_; }

private:
    static int on_trace(unsigned, void* self, void* stmt, void*) {
        auto* log = static_cast<StatementLog*>(self);
        auto* statement = static_cast<sqlite3_stmt*>(stmt);
        const char* sql = sqlite3_sql(statement);
        log->steps_[sql ? sql : "?"] += sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_VM_STEP, 0);
        return 0;
    }

    db::Connection& conn_;
    std::map<std::string, std::int64_t> steps_;
};

// What the program writes for a plug-in and the pull that follows it.
std::vector<WriteOp> hot_plug(std::int64_t at) {
    std::vector<WriteOp> ops;
    rows::DeviceRow device;
    device.device_id = kDevice;
    device.identity_confidence = kalvera_platform::types::identity::IdentityConfidence::Serial;
    device.vid = 0x0781;
    device.pid = 0x5581;
    device.last_controller_id = "XHC1";
    device.last_port_chain = "1.2";
    device.first_seen_ms = at;
    device.last_seen_ms = at;
    for (const auto& [kind, when] : {std::pair{"deviceConnected", at}, std::pair{"deviceDisconnected", at + 300}}) {
        device.last_seen_ms = when;
        ops.push_back(WriteOp::upsert_device(device));
        if (std::string_view(kind) == "deviceConnected") {
            ops.push_back(WriteOp::DeviceConnected{kDevice, "XHC1", "1.2", std::nullopt, when});
        } else {
            ops.push_back(WriteOp::DeviceDisconnected{kDevice, when});
        }
        ops.push_back(WriteOp::connection_event({kDevice, when, kind, "XHC1", "1.2", "{}"}));
        ops.push_back(WriteOp::event_log({when, std::nullopt, kind, "info", kDevice, "USB-Stick", std::nullopt}));
    }
    ops.push_back(WriteOp::finding(
        {"D-008", "warning", "active", std::nullopt, "high", "flapping", kDevice, "XHC1", "1.2", at, at + 300, "[]"}));
    return ops;
}

// The steps one hot-plug takes after `sessions` earlier sessions of the device.
std::tuple<std::int64_t, std::map<std::string, std::int64_t>> steps_after(int sessions) {
    db::Connection conn = open_memory();
    add_device(conn, kDevice);
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> past;
    for (int i = 0; i < sessions; ++i) past.emplace_back(kDevice, i * 1000, i * 1000 + 300);
    insert_rows(conn,
                "INSERT INTO device_observations (device_id, controller_id, port_chain, connected_at_ms, "
                "disconnected_at_ms, origin) VALUES (?1, 'XHC1', '1.2', ?2, ?3, 'live')",
                past);
    // Warm the statement cache, so that both sides count the same work.
    for (const auto& op : hot_plug(std::int64_t{sessions} * 1000)) EXPECT_TRUE(writer::apply_one(conn, op));
    StatementLog log(conn);
    for (const auto& op : hot_plug(std::int64_t{sessions + 1} * 1000)) EXPECT_TRUE(writer::apply_one(conn, op));
    return {log.steps(), log.per_statement()};
}

TEST(PerEventCost, AHotPlugTakesTheSameStepsAfterThousandsOfSessions) {
    const auto [fresh, fresh_statements] = steps_after(2);
    const auto [grown, grown_statements] = steps_after(5000);
    ASSERT_GT(fresh, 0);
    // A statement that walks the device's sessions takes thousands of steps
    // more here; the same work stays within a few steps.
    EXPECT_LE(grown, fresh + 50) << "fresh " << fresh << ", after 5000 sessions " << grown;
    for (const auto& [sql, steps] : grown_statements) {
        const auto before = fresh_statements.find(sql);
        const std::int64_t was = before == fresh_statements.end() ? 0 : before->second;
        EXPECT_LE(steps, was + 20) << sql;
    }
}

}  // namespace per_event_cost_test_cases
}  // namespace
