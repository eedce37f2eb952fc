# The app's icon is drawn once, as packaging/tarnwick.svg; every PNG size is
# rendered from it at build time (rsvg-convert), so the sizes cannot drift from
# the drawing and no rendered copy is kept in the repository.
#
# tarnwick_render_icons() adds the rendering to the calling directory and the
# target tarnwick_icons; the files land in ${TARNWICK_ICON_DIR}/<size>.png.
set(TARNWICK_ICON_SVG ${CMAKE_SOURCE_DIR}/packaging/tarnwick.svg)
set(TARNWICK_ICON_SIZES 16 22 24 32 48 64 128 256)
set(TARNWICK_ICON_DIR ${CMAKE_BINARY_DIR}/icons)

function(tarnwick_render_icons)
  find_program(RSVG_CONVERT rsvg-convert REQUIRED)
  set(pngs "")
  foreach(size IN LISTS TARNWICK_ICON_SIZES)
    set(png ${TARNWICK_ICON_DIR}/${size}.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${TARNWICK_ICON_DIR}
      COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${TARNWICK_ICON_SVG}
      DEPENDS ${TARNWICK_ICON_SVG}
      COMMENT "Rendering the icon at ${size} pixels"
      VERBATIM)
    list(APPEND pngs ${png})
  endforeach()
  add_custom_target(tarnwick_icons ALL DEPENDS ${pngs})
endfunction()
