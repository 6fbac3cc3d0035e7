# Cards of the refusal tests, included by cards.cmake before the cards' checksums: the
# programs that cannot run (each as ELF and as DOL, made by e2e_refused), names that hold
# control characters, and a directory listing that meets a bad sector.
add_executable(e2e_refused make_refused.cpp)
target_include_directories(e2e_refused PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(e2e_refused PRIVATE platform pellowin_warnings)

set(e2e_refused_dir ${e2e_fixtures}/refused)
file(MAKE_DIRECTORY ${e2e_refused_dir})

# The programs of e2e_refused's table, ELF and DOL side by side; ENDLDR, whose code ends one
# byte below the loader, is accepted. ZEROS.DOL is 4096 bytes of zeros. The tests get the
# names in REFUSED_NAMES, in the card's directory order.
set(refused_names)
set(refused_files)
foreach(program ENTRY0 ENTRYLDR ENTRYOUT ENTRYDAT ENTRYBSS ENTRYTOP MISALIGN NOTHING VECTORS
        BSSVEC MEM2TOP BSSTOP BSSOVER OVERLAP VIEWS ENDLDR)
  foreach(ext ELF DOL)
    set(name ${program}.${ext})
    add_custom_command(OUTPUT ${e2e_refused_dir}/${name}
      COMMAND e2e_refused program ${name} ${e2e_refused_dir}/${name}
      DEPENDS e2e_refused VERBATIM)
    list(APPEND refused_names ${name})
    list(APPEND refused_files ${e2e_refused_dir}/${name})
  endforeach()
endforeach()
e2e_fixture_file(ZEROS.DOL fill 4096 0)
list(APPEND refused_names ZEROS.DOL)
set(refused_steps "mmd elf")
foreach(name ${refused_names})
  if(name STREQUAL ZEROS.DOL)
    list(APPEND refused_steps "mcopy ${e2e_fixtures}/ZEROS.DOL elf/${name}")
  else()
    list(APPEND refused_steps "mcopy ${e2e_refused_dir}/${name} elf/${name}")
  endif()
endforeach()
list(JOIN refused_steps "\n" refused_steps)
pellowin_card_image(${e2e_cards}/refused.img FAT 12 KIB 1024 RECIPE "${refused_steps}\n"
                    DEPENDS ${refused_files} ${e2e_fixtures}/ZEROS.DOL)
list(APPEND e2e_card_images ${e2e_cards}/refused.img)
list(JOIN refused_names " " refused_names)

# Names with control characters, which no 8.3 name may hold: the files are copied under plain
# names, then their directory entries renamed. MEM1.DOL comes first; then the sample program
# as "ESC [2J.DOL" (a clear sequence), as "A LF B.DOL" and as "DEL DEL.ELF" (0x7F, which a path
# may hold: the file opens by that name).
pellowin_card_image(${e2e_fixtures}/ctrlnames.img FAT 12 KIB 1024
  RECIPE "mmd elf\nmcopy ${e2e_samples}/mem1.dol elf/MEM1.DOL\nmcopy ${e2e_samples}/mem1.dol elf/ESCNAME.DOL\nmcopy ${e2e_samples}/mem1.dol elf/NLNAME.DOL\nmcopy ${e2e_samples}/mem1.elf elf/DELNAME.ELF\n"
  DEPENDS ${e2e_samples}/mem1.dol ${e2e_samples}/mem1.elf)
add_custom_command(OUTPUT ${e2e_cards}/ctrlnames.img
  COMMAND ${CMAKE_COMMAND} -E copy ${e2e_fixtures}/ctrlnames.img ${e2e_cards}/ctrlnames.img
  COMMAND e2e_refused rename ${e2e_cards}/ctrlnames.img ESCNAME.DOL 1B5B324A20202020444F4C
  COMMAND e2e_refused rename ${e2e_cards}/ctrlnames.img NLNAME.DOL 410A422020202020444F4C
  COMMAND e2e_refused rename ${e2e_cards}/ctrlnames.img DELNAME.ELF 44454C7F20202020454C46
  DEPENDS ${e2e_fixtures}/ctrlnames.img e2e_refused VERBATIM)
list(APPEND e2e_card_images ${e2e_cards}/ctrlnames.img)

# A listing that spans two sectors of elf/'s directory: N00.DOL to N19.DOL, the last six in its
# second sector (the tests make that one bad), and MEM1.DOL after them.
e2e_numbered_names(listed N 19)
e2e_card(badlist 12 1024 "mmd elf" "empty elf ${listed}"
         "mcopy ${e2e_samples}/mem1.dol elf/MEM1.DOL")
