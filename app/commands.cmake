# The command table's rows (name, kind, binding, argument keys, body) are
# written from the declaration of the commands, app/src/commands/commands.json,
# which the page's typed client is generated from as well. Each declared
# command has one body, `bodies::<name>` (declared in command_bodies.inc, which
# app/src/commands/call.hpp includes): a declared command without its body
# fails the link, a body without a declaration fails the compile. Editing the
# declaration reconfigures the build.

set(commands_json ${CMAKE_CURRENT_SOURCE_DIR}/src/commands/commands.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${commands_json})
file(READ ${commands_json} commands_text)

set(kinds_handler Handler)
set(kinds_sync Sync)
set(kinds_async Async)
set(kinds_blocking Blocking)
set(binds_none None)
set(binds_state State)
set(binds_app App)

string(JSON command_count LENGTH "${commands_text}" commands)
math(EXPR last_command "${command_count} - 1")
set(key_arrays "")
set(rows "")
set(body_declarations "")
foreach(i RANGE ${last_command})
  string(JSON name GET "${commands_text}" commands ${i} name)
  string(JSON kind GET "${commands_text}" commands ${i} kind)
  string(JSON binds GET "${commands_text}" commands ${i} binds)
  if(NOT DEFINED kinds_${kind} OR NOT DEFINED binds_${binds})
    message(FATAL_ERROR "commands.json: command ${name} has an unknown kind \"${kind}\" or binding \"${binds}\"")
  endif()
  string(JSON arg_count LENGTH "${commands_text}" commands ${i} args)
  set(keys "")
  if(arg_count GREATER 0)
    math(EXPR last_arg "${arg_count} - 1")
    foreach(j RANGE ${last_arg})
      string(JSON key MEMBER "${commands_text}" commands ${i} args ${j})
      string(REGEX REPLACE "\\?$" "" key "${key}")
      list(APPEND keys "\"${key}\"")
    endforeach()
    list(JOIN keys ", " key_list)
    string(APPEND key_arrays "constexpr std::string_view kArgsOf_${name}[] = {${key_list}};\n")
    set(args_span "kArgsOf_${name}")
  else()
    set(args_span "{}")
  endif()
  string(APPEND rows "    {\"${name}\", Kind::${kinds_${kind}}, Binds::${binds_${binds}}, ${args_span}, &bodies::${name}},\n")
  string(APPEND body_declarations "bridge::CommandReply ${name}(Call& call);\n")
endforeach()

set(commands_rows ${CMAKE_CURRENT_BINARY_DIR}/generated/command_rows.inc)
file(CONFIGURE OUTPUT ${commands_rows} CONTENT
"// Written by app/commands.cmake from app/src/commands/commands.json: edit that file.
${key_arrays}
constexpr std::size_t kCommandCount = ${command_count};

constexpr std::array<Row, kCommandCount> kRows{{
${rows}}};
" @ONLY)

set(command_bodies ${CMAKE_CURRENT_BINARY_DIR}/generated/command_bodies.inc)
file(CONFIGURE OUTPUT ${command_bodies} CONTENT
"// Written by app/commands.cmake from app/src/commands/commands.json: edit that file.
// The body of each declared command, defined in app/src/commands/*bodies.cpp.
${body_declarations}" @ONLY)
