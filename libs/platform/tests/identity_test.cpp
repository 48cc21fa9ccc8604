/*
 * Pins the text and JSON forms of a port key, its use as a hash map key, and the two words
 * accepted for identity confidence.
 */
#include "kalvera_platform/types/identity.hpp"

#include <gtest/gtest.h>

#include <unordered_map>

#include "kalvera_platform/json/read.hpp"

namespace {
namespace identity_test_cases {

namespace json = kalvera_platform::json;
using namespace kalvera_platform::types::identity;

TEST(PortKey, TextFormsAndJson) {
    const PortKey key{"C", {1, 12, 3}};
    EXPECT_EQ(key.port_chain_dotted(), "1.12.3");
    EXPECT_EQ(key.text(), "C#1.12.3");
    // The separator stays when the chain is empty, so the result is "C#" and not "C".
    EXPECT_EQ((PortKey{"C", {}}).text(), "C#");
    EXPECT_EQ(json::to_compact(key), R"({"controllerId":"C","portChain":[1,12,3]})");
    std::unordered_map<PortKey, int> by_port{{key, 1}};
    EXPECT_EQ(by_port.count(PortKey{"C", {1, 12, 3}}), 1u);
    // A key whose chain is only the beginning of a stored one is a different port and must not be
    // found.
    EXPECT_EQ(by_port.count(PortKey{"C", {1, 12}}), 0u);
}

TEST(IdentityConfidence, ReadsOnlyItsTwoWords) {
    EXPECT_EQ(json::read_word<IdentityConfidence>(nlohmann::json("portBound")).value(), IdentityConfidence::PortBound);
    EXPECT_EQ(json::read_word<IdentityConfidence>(nlohmann::json("serial")).value(), IdentityConfidence::Serial);
    // With just two words the message joins them with "or", in place of the "one of" list used for
    // longer enums.
    EXPECT_EQ(json::read_word<IdentityConfidence>(nlohmann::json("PortBound")).error().message,
              "unknown variant `PortBound`, expected `serial` or `portBound`");
    EXPECT_EQ(json::read_word<IdentityConfidence>(nlohmann::json(1)).error().message,
              "invalid type: integer `1`, expected enum IdentityConfidence");
    EXPECT_EQ(json::to_compact(IdentityConfidence::PortBound), R"("portBound")");
}

}  // namespace identity_test_cases
}  // namespace
