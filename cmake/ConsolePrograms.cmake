# The loaders as programs for the console itself (console/), when the powerpc-linux-gnu cross
# compiler is there: console/ is configured as a project of its own with the cross toolchain,
# and its ELF files become DOL files through elf2dol.
#
# Outputs, in ${CMAKE_BINARY_DIR}/console (target `console_programs`), for each of loader_text
# and loader_gfx:
#   NAME.elf, NAME.dol
#   NAME.img   the ELF file's memory image from 0x80A00000 to the end of its data: the DOL
#              file that its own header describes
#   NAME.map   the link map, with every symbol (the ELF file keeps OSReport's alone)
#
# Without the compiler, or with PELLOWIN_CONSOLE_PROGRAMS off, PELLOWIN_CONSOLE_PROGRAMS_MISSING
# says why: the tests that need the programs are registered all the same and reported skipped
# with that reason.
option(PELLOWIN_CONSOLE_PROGRAMS "build the programs for the console (powerpc-linux-gnu-g++)" ON)
set(console_names loader_text loader_gfx)
find_program(PELLOWIN_PPC_GXX powerpc-linux-gnu-g++)
find_program(PELLOWIN_PPC_OBJCOPY powerpc-linux-gnu-objcopy)
if(NOT PELLOWIN_CONSOLE_PROGRAMS)
  set(PELLOWIN_CONSOLE_PROGRAMS_MISSING
      "PELLOWIN_CONSOLE_PROGRAMS is OFF: the programs for the console are not built")
elseif(NOT PELLOWIN_PPC_GXX OR NOT PELLOWIN_PPC_OBJCOPY)
  set(PELLOWIN_CONSOLE_PROGRAMS_MISSING
      "no powerpc-linux-gnu-g++ (scripts/install-deps.sh installs it): the programs for the console are not built")
endif()
if(PELLOWIN_CONSOLE_PROGRAMS_MISSING)
  message(STATUS "${PELLOWIN_CONSOLE_PROGRAMS_MISSING}; their tests are reported skipped")
  return()
endif()
set(PELLOWIN_CONSOLE_PROGRAMS_MISSING "")

include(ExternalProject)
set(console_dir ${CMAKE_BINARY_DIR}/console)
set(console_elfs)
foreach(name ${console_names})
  list(APPEND console_elfs ${console_dir}/${name}.elf)
endforeach()

ExternalProject_Add(console_elfs
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/console
  BINARY_DIR ${console_dir}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/powerpc-linux-gnu.cmake
             -DCMAKE_BUILD_TYPE=
             -DPELLOWIN_FONT_CPP=${CMAKE_BINARY_DIR}/textcon/font/font8x16.cpp
             -DPELLOWIN_PICTURES_DIR=${CMAKE_BINARY_DIR}/loader_gfx/pictures
             -DPELLOWIN_WERROR=${PELLOWIN_WERROR}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${console_elfs}
  DEPENDS console_font loader_gfx_pictures)

set(console_outputs ${console_elfs})
foreach(name ${console_names})
  add_custom_command(OUTPUT ${console_dir}/${name}.dol
    COMMAND elf2dol ${console_dir}/${name}.elf ${console_dir}/${name}.dol
    DEPENDS ${console_dir}/${name}.elf elf2dol VERBATIM)
  add_custom_command(OUTPUT ${console_dir}/${name}.img
    COMMAND ${PELLOWIN_PPC_OBJCOPY} -O binary --only-section=.header --only-section=.text
            --only-section=.data ${console_dir}/${name}.elf ${console_dir}/${name}.img
    DEPENDS ${console_dir}/${name}.elf VERBATIM)
  list(APPEND console_outputs ${console_dir}/${name}.dol ${console_dir}/${name}.img)
endforeach()
add_custom_target(console_programs ALL DEPENDS ${console_outputs})
add_dependencies(console_programs console_elfs)
