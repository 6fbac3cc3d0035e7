# The card images of loader_text's end-to-end tests and of the boot benchmark, made at build
# time in ${CMAKE_CURRENT_BINARY_DIR}/cards (target e2e_cards), and the files they carry besides
# the sample programs, made by e2e_fixture in ${CMAKE_CURRENT_BINARY_DIR}/fixtures.
include(${PROJECT_SOURCE_DIR}/cmake/CardImage.cmake)

add_executable(e2e_fixture make_fixture.cpp)
target_include_directories(e2e_fixture PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(e2e_fixture PRIVATE platform host_numbers pellowin_warnings)

set(e2e_samples ${CMAKE_BINARY_DIR}/samples)
set(e2e_fixtures ${CMAKE_CURRENT_BINARY_DIR}/fixtures)
set(e2e_cards ${CMAKE_CURRENT_BINARY_DIR}/cards)
file(MAKE_DIRECTORY ${e2e_fixtures} ${e2e_cards})

# e2e_fixture_file(NAME ARGS... [INPUT sample]): fixtures/NAME from `e2e_fixture ARGS... OUT`;
# INPUT names a sample file that ARGS read.
set(e2e_fixture_files)
function(e2e_fixture_file name)
  cmake_parse_arguments(PARSE_ARGV 1 fx "" "INPUT" "")
  set(depends e2e_fixture)
  if(fx_INPUT)
    list(APPEND depends ${fx_INPUT})
  endif()
  add_custom_command(OUTPUT ${e2e_fixtures}/${name}
    COMMAND e2e_fixture ${fx_UNPARSED_ARGUMENTS} ${e2e_fixtures}/${name}
    DEPENDS ${depends} VERBATIM)
  set(e2e_fixture_files ${e2e_fixture_files} ${e2e_fixtures}/${name} PARENT_SCOPE)
endfunction()

# Read whole in one request, and in two with one byte in the second.
e2e_fixture_file(F512.DOL dol 512)
e2e_fixture_file(F513.DOL dol 513)
# Three sectors: the tests make the second one bad.
e2e_fixture_file(BADSECT.DOL dol 1536)
e2e_fixture_file(EMPTY.DOL fill 0 0)
e2e_fixture_file(SHORT.DOL dol 100)
# Put on the card and deleted before the rest, so that the clusters F513.DOL then takes hold
# these bytes past its end.
e2e_fixture_file(JUNK.BIN fill 4096 0xAA)
e2e_fixture_file(OVERBUF.DOL refused-dol over-buffer)
e2e_fixture_file(NORAM.DOL refused-dol outside-ram)
e2e_fixture_file(BSSLDR.DOL refused-dol bss-on-loader)
e2e_fixture_file(LOADER.ELF elf-moved ${e2e_samples}/mem1.elf .data 0x80A00000
                 INPUT ${e2e_samples}/mem1.elf)
e2e_fixture_file(CUT.ELF cut ${e2e_samples}/mem1.elf 0x200 INPUT ${e2e_samples}/mem1.elf)
# One byte more than the room from the load buffer at 0x92000000 to the second arena's top as
# linked (0x933E0000): too large however the arena is used.
e2e_fixture_file(HUGE.BIN fill 0x13E0001 0x5A)
# Exactly the room: read whole.
e2e_fixture_file(ROOM.BIN fill 0x13E0000 0x5A)
e2e_fixture_file(BENCH.DOL bench)

# e2e_card(NAME FAT KIB [CLUSTER n] STEPS...): cards/NAME.img with the make_card.sh steps given,
# one step per argument.
set(e2e_card_images)
function(e2e_card name fat kib)
  cmake_parse_arguments(PARSE_ARGV 3 card "" "CLUSTER" "")
  list(JOIN card_UNPARSED_ARGUMENTS "\n" steps)
  pellowin_card_image(${e2e_cards}/${name}.img FAT ${fat} KIB ${kib} CLUSTER ${card_CLUSTER}
                      RECIPE "${steps}\n" DEPENDS ${e2e_fixture_files} ${sample_outputs_e2e})
  set(e2e_card_images ${e2e_card_images} ${e2e_cards}/${name}.img PARENT_SCOPE)
endfunction()

# Sample outputs the cards copy (made by the samples target).
set(sample_outputs_e2e)
foreach(f mem1.elf mem1.dol mem2.elf mem2.dol uncached.elf uncached.dol reloc.elf)
  list(APPEND sample_outputs_e2e ${e2e_samples}/${f})
endforeach()

# The mount loop's failures: zeros without a volume, a volume without elf, one where ELF is a
# file, and one whose elf holds only directories (a file inside one of them is not listed).
e2e_card(nofat none 1024)
e2e_card(noelf 12 1024 "mcopy ${e2e_fixtures}/SHORT.DOL README.TXT" "mmd BOOT")
e2e_card(elffile 12 1024 "mcopy ${e2e_fixtures}/SHORT.DOL ELF")
e2e_card(subdirs 12 1024 "mmd elf" "mmd elf/GAMES" "mmd elf/TOOLS"
         "mcopy ${e2e_fixtures}/F512.DOL elf/GAMES/F512.DOL")

# The names PREFIX00.DOL to PREFIX<LAST>.DOL (two digits), separated by spaces, into out.
function(e2e_numbered_names out prefix last)
  set(names)
  foreach(i RANGE ${last})
    if(i LESS 10)
      set(i 0${i})
    endif()
    list(APPEND names ${prefix}${i}.DOL)
  endforeach()
  list(JOIN names " " names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# elf with COUNT empty files whose directory order is the reverse of their alphabetical order:
# index i is the letter 'A' + COUNT - 1 - i and i in two digits (Y00.DOL ... A24.DOL). The names
# go to the tests in NAMES_<COUNT>.
foreach(count 24 25)
  set(names)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    math(EXPR code "65 + ${count} - 1 - ${i}")
    string(ASCII ${code} letter)
    if(i LESS 10)
      set(i 0${i})
    endif()
    list(APPEND names ${letter}${i}.DOL)
  endforeach()
  list(JOIN names " " names_${count})
  set(attributes)
  if(count EQUAL 25)
    # Hidden, system and read-only files are listed like any other.
    list(GET names 1 hidden)
    list(GET names 2 system)
    list(GET names 3 readonly)
    set(attributes "mattrib +h elf/${hidden}" "mattrib +s elf/${system}"
                   "mattrib +r elf/${readonly}")
  endif()
  e2e_card(names${count} 12 1024 "mmd elf" "empty elf ${names_${count}}" ${attributes})
endforeach()

# More files than the program table's 999 slots: F0000.DOL to F1000.DOL, in this order.
set(many)
foreach(i RANGE 1000)
  string(LENGTH ${i} digits)
  math(EXPR pad "4 - ${digits}")
  string(REPEAT 0 ${pad} zeros)
  list(APPEND many F${zeros}${i}.DOL)
endforeach()
list(JOIN many " " many)
e2e_card(many 12 1024 "mmd elf" "empty elf ${many}")

# The load card: the samples and every image the load tests select, in the order of
# load_names (the tests get it as LOAD_NAMES), four sectors to a cluster so that a small
# file's sectors follow each other.
set(load_sources
    F513.DOL ${e2e_fixtures}/F513.DOL
    F512.DOL ${e2e_fixtures}/F512.DOL
    MEM1.ELF ${e2e_samples}/mem1.elf
    MEM1.DOL ${e2e_samples}/mem1.dol
    MEM2.ELF ${e2e_samples}/mem2.elf
    MEM2.DOL ${e2e_samples}/mem2.dol
    UNCACHED.ELF ${e2e_samples}/uncached.elf
    UNCACHED.DOL ${e2e_samples}/uncached.dol
    RELOC.ELF ${e2e_samples}/reloc.elf
    BADSECT.DOL ${e2e_fixtures}/BADSECT.DOL
    EMPTY.DOL ${e2e_fixtures}/EMPTY.DOL
    LOADER.ELF ${e2e_fixtures}/LOADER.ELF
    CUT.ELF ${e2e_fixtures}/CUT.ELF
    OVERBUF.DOL ${e2e_fixtures}/OVERBUF.DOL
    NORAM.DOL ${e2e_fixtures}/NORAM.DOL
    BSSLDR.DOL ${e2e_fixtures}/BSSLDR.DOL
    SHORT.DOL ${e2e_fixtures}/SHORT.DOL)
set(load_steps "mmd elf" "mcopy ${e2e_fixtures}/JUNK.BIN elf/JUNK.BIN" "mdel elf/JUNK.BIN")
set(load_names)
while(load_sources)
  list(POP_FRONT load_sources name source)
  list(APPEND load_steps "mcopy ${source} elf/${name}")
  list(APPEND load_names ${name})
endwhile()
list(JOIN load_names " " load_names)
e2e_card(load 16 12288 CLUSTER 4 ${load_steps})

# A file too large for the room to load it, and a program that fits.
e2e_card(big 16 24576 CLUSTER 4 "mmd elf" "mcopy ${e2e_fixtures}/HUGE.BIN elf/HUGE.BIN"
         "mcopy ${e2e_samples}/mem1.dol elf/MEM1.DOL")
e2e_card(room 16 24576 CLUSTER 4 "mmd elf" "mcopy ${e2e_fixtures}/ROOM.BIN elf/ROOM.BIN")

# The boot benchmark's card: a 16 MiB program on a FAT16 volume of 4 KiB clusters.
e2e_card(bench 16 32768 CLUSTER 8 "mmd elf" "mcopy ${e2e_fixtures}/BENCH.DOL elf/BENCH.DOL")

# loader_gfx's menu: 31 empty files G00.DOL to G30.DOL in this order, one more than its window
# (the tests get them in NAMES_31); three programs with the fixed program elf/ZOV/RESET.ELF.
e2e_numbered_names(names_31 G 30)
e2e_card(names31 12 1024 "mmd elf" "empty elf ${names_31}")
e2e_card(zov 12 1024 "mmd elf" "mcopy ${e2e_fixtures}/EMPTY.DOL elf/EMPTY.DOL"
         "mcopy ${e2e_samples}/mem1.dol elf/MEM1.DOL" "mmd elf/ZOV"
         "mcopy ${e2e_samples}/mem2.elf elf/ZOV/RESET.ELF")

# Long names as mtools writes them on FAT32, in this order: spaces, several dots, Latin-1
# letters, characters beyond the console font, a name longer than any menu's room, and an 8.3
# name of its own beside them. cards/longnames.txt lists them, one a line: the sample, then the
# name; the exFAT cards of the tests hold the same files.
set(long_names
    "My Homebrew Game.elf" mem1.elf
    "snes9x_gx_emulator.v1.2.dol" mem2.dol
    "Señor Ñandú über Ærø.elf" uncached.elf
    "日本語 game.dol" mem1.dol
    "A program whose name is longer than the room of any menu, and cut by each to fit it.elf"
    mem2.elf
    "MEM2.DOL" mem2.dol)
set(long_steps "mmd elf")
set(long_list)
while(long_names)
  list(POP_FRONT long_names name source)
  list(APPEND long_steps "lcopy ${e2e_samples}/${source} elf ${name}")
  string(APPEND long_list "${e2e_samples}/${source} ${name}\n")
endwhile()
e2e_card(longnames 32 34816 ${long_steps})
file(CONFIGURE OUTPUT ${e2e_cards}/longnames.txt CONTENT "${long_list}" @ONLY)

include(${CMAKE_CURRENT_LIST_DIR}/refused.cmake)

# The images' checksums as the build made them: the tests that run the programs on the cards
# are followed by a check that every image is still byte for byte the same.
set(e2e_card_sums ${e2e_cards}/cards.sha256)
add_custom_command(OUTPUT ${e2e_card_sums}
  COMMAND sh -c "cd \"$0\" && sha256sum *.img > cards.sha256" ${e2e_cards}
  DEPENDS ${e2e_card_images} VERBATIM)
add_custom_target(e2e_cards ALL DEPENDS ${e2e_card_images} ${e2e_card_sums})
add_dependencies(e2e_cards samples)
