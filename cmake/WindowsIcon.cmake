# The window's icon as a resource of its Windows program, so that Explorer, the Start menu,
# "Apps & features" and the files it opens show it: drawn at 16, 32, 48 and 256 pixels from the
# SVG of the Linux desktop entry (rsvg-convert) and joined into one .ico (ImageMagick).

find_program(ZMT2_RSVG_CONVERT rsvg-convert)
find_program(ZMT2_MAGICK_CONVERT convert)

function(zmt2_windows_icon target svg)
  if(NOT ZMT2_RSVG_CONVERT OR NOT ZMT2_MAGICK_CONVERT)
    message(WARNING "rsvg-convert or ImageMagick's convert not found: ${target}.exe gets no icon")
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-icon)
  set(draw)
  set(sizes)
  foreach(size 16 32 48 256)
    list(APPEND draw COMMAND ${ZMT2_RSVG_CONVERT} -w ${size} -h ${size} -o ${dir}/${size}.png ${svg})
    list(APPEND sizes ${dir}/${size}.png)
  endforeach()
  add_custom_command(OUTPUT ${dir}/${target}.ico
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    ${draw}
    COMMAND ${ZMT2_MAGICK_CONVERT} ${sizes} ${dir}/${target}.ico
    DEPENDS ${svg}
    VERBATIM)
  file(CONFIGURE OUTPUT ${dir}/${target}.rc CONTENT "1 ICON \"${dir}/${target}.ico\"\n")
  set_source_files_properties(${dir}/${target}.rc PROPERTIES OBJECT_DEPENDS ${dir}/${target}.ico)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
endfunction()
