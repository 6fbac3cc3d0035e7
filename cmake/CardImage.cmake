# Card images for the simulated console's SD slot, made at build time by dosfstools and mtools
# (cmake/make_card.sh).
#
# pellowin_card_image(IMAGE FAT <12|16|32|none> KIB <size> [CLUSTER <sectors>]
#                     RECIPE <steps> [DEPENDS <files or targets>...])
# IMAGE: the image's path; RECIPE: the steps of make_card.sh, one a line; DEPENDS: what the steps
# copy. The image is remade when the steps or what they copy change.
include_guard(GLOBAL)

find_program(MKFS_FAT mkfs.fat PATHS /usr/sbin /sbin REQUIRED)
find_program(MTOOLS_MCOPY mcopy REQUIRED)

function(pellowin_card_image image)
  cmake_parse_arguments(PARSE_ARGV 1 card "" "FAT;KIB;CLUSTER;RECIPE" "DEPENDS")
  if(NOT card_CLUSTER)
    set(card_CLUSTER 1)
  endif()
  set(script ${PROJECT_SOURCE_DIR}/cmake/make_card.sh)
  file(CONFIGURE OUTPUT ${image}.recipe CONTENT "${card_RECIPE}" @ONLY)
  get_filename_component(name ${image} NAME)
  add_custom_command(OUTPUT ${image}
    COMMAND ${CMAKE_COMMAND} -E env MKFS_FAT=${MKFS_FAT}
            sh ${script} ${image} ${card_FAT} ${card_KIB} ${card_CLUSTER} ${image}.recipe
    DEPENDS ${script} ${image}.recipe ${card_DEPENDS}
    COMMENT "Making card image ${name}"
    VERBATIM)
endfunction()
