# The Windows resources of a program (assets/windows/quorvane.rc.in): the application's icon, its manifest and
# its version resource with the texts of assets/windows/version-strings.txt. The program's build and the Windows
# tests' fixture both come through here, so the tests read what ships.
#
# The icon is packed at build time with icotool (icoutils) from the pictures the project's renderer made of the
# logo (assets/icons, tools/assets/render-images.sh): 16 to 64 pixels as 32-bit bitmaps with alpha, which every
# reader of icons takes, 256 as PNG, which Windows reads since Vista and which keeps the file small.
set(QUORVANE_WINDOWS_ASSETS ${CMAKE_CURRENT_LIST_DIR}/../assets/windows)
set(QUORVANE_ICON_PICTURES ${CMAKE_CURRENT_LIST_DIR}/../assets/icons)

#   quorvane_windows_resources(TARGET MAJOR.MINOR.PATCH[+build])
function(quorvane_windows_resources target product_version)
  if(NOT product_version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)")
    message(FATAL_ERROR "quorvane_windows_resources: ${product_version} is not MAJOR.MINOR.PATCH")
  endif()
  set(VERSION_MAJOR ${CMAKE_MATCH_1})
  set(VERSION_MINOR ${CMAKE_MATCH_2})
  set(VERSION_PATCH ${CMAKE_MATCH_3})
  set(QUORVANE_PRODUCT_VERSION ${product_version})
  set(QUORVANE_RESOURCE_TARGET ${target})

  find_program(ICOTOOL icotool REQUIRED)
  set(icon ${CMAKE_CURRENT_BINARY_DIR}/${target}.ico)
  set(bitmaps)
  foreach(size 16 24 32 48 64)
    list(APPEND bitmaps ${QUORVANE_ICON_PICTURES}/${size}.png)
  endforeach()
  add_custom_command(OUTPUT ${icon}
    COMMAND ${ICOTOOL} --create --output=${icon} ${bitmaps} --raw=${QUORVANE_ICON_PICTURES}/256.png
    DEPENDS ${bitmaps} ${QUORVANE_ICON_PICTURES}/256.png
    COMMENT "Packing ${target}.ico"
    VERBATIM)
  set(QUORVANE_RESOURCE_ICON ${icon})
  set(QUORVANE_RESOURCE_MANIFEST ${QUORVANE_WINDOWS_ASSETS}/quorvane.manifest)

  set(strings_file ${QUORVANE_WINDOWS_ASSETS}/version-strings.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${strings_file})
  file(STRINGS ${strings_file} lines ENCODING UTF-8 REGEX "^[A-Za-z]+=")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([A-Za-z]+)=(.*)$" matched "${line}")
    set(VERSION_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endforeach()
  foreach(key CompanyName LegalCopyright ProductName FileDescription)
    if(NOT VERSION_${key})
      message(FATAL_ERROR "${strings_file} gives no ${key}")
    endif()
  endforeach()

  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${QUORVANE_WINDOWS_ASSETS}/quorvane.rc.in ${script} @ONLY)
  target_sources(${target} PRIVATE ${script})
  set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS "${icon};${QUORVANE_RESOURCE_MANIFEST}")
endfunction()
