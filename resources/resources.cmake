# Binds the resources into Kolvera.exe; included right after the Kolvera
# target is declared. Works with MinGW windres and with Microsoft rc.
enable_language(RC)

set(KOLVERA_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(KOLVERA_ICON_SIZES 16 24 32 48 64 128 256)
set(kolvera_icon_images)
set(kolvera_icon_files)
foreach(size IN LISTS KOLVERA_ICON_SIZES)
  set(png ${KOLVERA_RESOURCE_DIR}/icon/kolvera-${size}.png)
  list(APPEND kolvera_icon_images "${size}=${png}")
  list(APPEND kolvera_icon_files ${png})
endforeach()

set(kolvera_group_dir ${CMAKE_CURRENT_BINARY_DIR}/resources)
set(kolvera_group ${kolvera_group_dir}/kolvera_icon_group.rcinc)
add_custom_command(
  OUTPUT ${kolvera_group}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${kolvera_group}
          "-DIMAGES=${kolvera_icon_images}"
          -P ${KOLVERA_RESOURCE_DIR}/icon_group.cmake
  DEPENDS ${kolvera_icon_files} ${KOLVERA_RESOURCE_DIR}/icon_group.cmake
  COMMENT "Writing the icon group data"
  VERBATIM)

# The version record and the manifest take the version from the VERSION
# file (PROJECT_VERSION); written at configure time, which reruns when that
# file changes.
set(kolvera_version_include ${kolvera_group_dir}/kolvera_version.rcinc)
file(CONFIGURE OUTPUT ${kolvera_version_include} CONTENT
     "#define KOLVERA_VERSION_WORDS ${PROJECT_VERSION_MAJOR}, \
${PROJECT_VERSION_MINOR}, ${PROJECT_VERSION_PATCH}, ${PROJECT_VERSION_TWEAK}
#define KOLVERA_VERSION_TEXT \"${PROJECT_VERSION}\"
")
configure_file(${KOLVERA_RESOURCE_DIR}/kolvera.manifest.in
               ${kolvera_group_dir}/kolvera.manifest @ONLY)

set(kolvera_rc ${KOLVERA_RESOURCE_DIR}/kolvera.rc)
target_sources(Kolvera PRIVATE ${kolvera_rc} ${kolvera_group})
set_source_files_properties(${kolvera_group} PROPERTIES HEADER_FILE_ONLY ON)
# The script reads the images, the manifest and the group data by name; the
# build must redo it when any of them changes.
set_property(SOURCE ${kolvera_rc} APPEND PROPERTY OBJECT_DEPENDS
             ${kolvera_group} ${kolvera_icon_files} ${kolvera_version_include}
             ${kolvera_group_dir}/kolvera.manifest)
# The script is UTF-8 (the copyright sign).
if(CMAKE_RC_COMPILER_ID STREQUAL "MSVC" OR MSVC)
  set(kolvera_rc_options /c65001)
else()
  # windres runs the C preprocessor, which would write the script's folder
  # for any __FILE__: the exe must not depend on where it is built.
  set(kolvera_rc_options -c 65001
      --preprocessor-arg=-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
endif()
set_property(SOURCE ${kolvera_rc} APPEND PROPERTY COMPILE_OPTIONS
             ${kolvera_rc_options})
set_property(SOURCE ${kolvera_rc} APPEND PROPERTY INCLUDE_DIRECTORIES
             ${KOLVERA_RESOURCE_DIR} ${kolvera_group_dir})
