# The console and loader code includes nothing of the simulated console: no source or header in
# these folders names a file of sim/. Only the simulator's front ends, runtime, tools and the
# tests do.
#
# Included by the build, it checks at configure time and adds the target no_sim_includes, which
# checks again whenever one of those files changes. `cmake -DROOT=DIR -DSTAMP=FILE -P` on this
# file is that check: it touches FILE when the folders under DIR pass.
set(console_code platform textcon console common storage fat bluetooth wiiuse loader_text
                 loader_gfx)
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(ROOT ${PROJECT_SOURCE_DIR})
endif()
set(globs)
foreach(folder ${console_code})
  foreach(suffix h c cpp S)
    list(APPEND globs ${ROOT}/${folder}/*.${suffix})
  endforeach()
endforeach()
if(CMAKE_SCRIPT_MODE_FILE)
  file(GLOB_RECURSE files ${globs})
else()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${globs})
endif()

set(offending)
foreach(file ${files})
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][./]*sim/")
  foreach(line ${includes})
    file(RELATIVE_PATH name ${ROOT} ${file})
    string(STRIP "${line}" line)
    string(APPEND offending "\n  ${name}: ${line}")
  endforeach()
endforeach()
if(offending)
  message(FATAL_ERROR "Console and loader code includes the simulated console (sim/), which only "
                      "the simulator's front ends, runtime and tools may:${offending}")
endif()

if(CMAKE_SCRIPT_MODE_FILE)
  file(TOUCH ${STAMP})
else()
  set(stamp ${CMAKE_BINARY_DIR}/no_sim_includes.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${ROOT} -DSTAMP=${stamp} -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${files} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Checking that console and loader code includes nothing of sim/" VERBATIM)
  add_custom_target(no_sim_includes ALL DEPENDS ${stamp})
endif()
