# Read by CTest (a TEST_INCLUDE_FILES entry of every folder with tests) before
# it starts any test: every test runs in one locale and time zone and sees the
# project's fonts (tools/fonts/test-fonts.conf), whatever the machine has. The
# program's language follows LC_ALL, LC_MESSAGES, LANGUAGE and LANG.
set(ENV{LANG} "C.UTF-8")
unset(ENV{LC_ALL})
unset(ENV{LC_MESSAGES})
unset(ENV{LANGUAGE})
set(ENV{TZ} "UTC")
set(ENV{FONTCONFIG_FILE} "${CMAKE_CURRENT_LIST_DIR}/../tools/fonts/test-fonts.conf")
