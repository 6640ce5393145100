# The folder a Windows program runs from, and a zip of it: the program, the Qt plugins it is given, and every
# DLL that the program and those plugins import, followed transitively, from the Windows SDK (Qt, OpenSSL)
# and the mingw-w64 runtime. DLLs found in neither place are Windows' own and stay out. Fonts and pictures are
# compiled into the program as resources.
#
# Included from a project:  quorvane_windows_deploy(<target> PLUGINS <imported plugin targets...>)
#   adds <target>_deploy, which fills ${CMAKE_BINARY_DIR}/deploy/<target>/ and writes
#   ${CMAKE_BINARY_DIR}/deploy/<target>-windows.zip.
# Run as a script (cmake -P) by that target with -DPROGRAM= -DFOLDER= -DZIP= -DOBJDUMP= -DSTRIP= -DSEARCH=
# -DPLUGINS=.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  file(REMOVE_RECURSE "${FOLDER}")
  file(MAKE_DIRECTORY "${FOLDER}")
  file(COPY "${PROGRAM}" DESTINATION "${FOLDER}")
  get_filename_component(program_name "${PROGRAM}" NAME)
  set(pending "${FOLDER}/${program_name}")
  # A plugin keeps the folder of its type (platforms/, styles/, ...), where Qt looks beside the program.
  foreach(plugin IN LISTS PLUGINS)
    get_filename_component(type_dir "${plugin}" DIRECTORY)
    get_filename_component(type "${type_dir}" NAME)
    get_filename_component(plugin_name "${plugin}" NAME)
    file(COPY "${plugin}" DESTINATION "${FOLDER}/${type}")
    list(APPEND pending "${FOLDER}/${type}/${plugin_name}")
  endforeach()
  set(copied "")
  while(pending)
    list(POP_FRONT pending binary)
    execute_process(COMMAND "${OBJDUMP}" -p "${binary}" OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "cannot read the imports of ${binary}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
    foreach(import IN LISTS imports)
      string(REGEX REPLACE "DLL Name: " "" dll "${import}")
      string(STRIP "${dll}" dll)
      string(TOLOWER "${dll}" key)
      if(key IN_LIST copied)
        continue()
      endif()
      list(APPEND copied "${key}")
      foreach(dir IN LISTS SEARCH)
        if(EXISTS "${dir}/${dll}")
          file(COPY "${dir}/${dll}" DESTINATION "${FOLDER}")
          list(APPEND pending "${FOLDER}/${dll}")
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  # Debug information stays in the build tree (the compiler's runtime DLLs come with theirs).
  file(GLOB_RECURSE binaries "${FOLDER}/*.dll" "${FOLDER}/*.exe")
  execute_process(COMMAND "${STRIP}" --strip-debug ${binaries} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot strip the binaries in ${FOLDER}")
  endif()
  get_filename_component(parent "${FOLDER}" DIRECTORY)
  get_filename_component(folder_name "${FOLDER}" NAME)
  file(REMOVE "${ZIP}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${ZIP}" --format=zip "${folder_name}"
                  WORKING_DIRECTORY "${parent}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot write ${ZIP}")
  endif()
  return()
endif()

function(quorvane_windows_deploy target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "PLUGINS")
  find_program(QUORVANE_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
  find_program(QUORVANE_STRIP NAMES x86_64-w64-mingw32-strip REQUIRED)
  # The runtime of the compiler in use: libstdc++ and libgcc beside its own libraries, winpthread in the sysroot.
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libstdc++-6.dll
                  OUTPUT_VARIABLE stdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(compiler_dir "${stdcxx}" DIRECTORY)
  set(search "$<TARGET_FILE_DIR:Qt6::Core>" "${compiler_dir}")
  foreach(root IN LISTS CMAKE_FIND_ROOT_PATH)
    list(APPEND search "${root}/bin" "${root}/lib")
  endforeach()
  set(plugins "")
  foreach(plugin IN LISTS ARG_PLUGINS)
    list(APPEND plugins "$<TARGET_FILE:${plugin}>")
  endforeach()
  set(folder "${CMAKE_BINARY_DIR}/deploy/${target}")
  set(zip "${CMAKE_BINARY_DIR}/deploy/${target}-windows.zip")
  add_custom_target(${target}_deploy
    COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=$<TARGET_FILE:${target}>" "-DFOLDER=${folder}" "-DZIP=${zip}"
            "-DOBJDUMP=${QUORVANE_OBJDUMP}" "-DSTRIP=${QUORVANE_STRIP}"
            "-DSEARCH=${search}" "-DPLUGINS=${plugins}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    DEPENDS ${target}
    COMMENT "Folder and zip of ${target} in ${CMAKE_BINARY_DIR}/deploy"
    VERBATIM)
endfunction()
