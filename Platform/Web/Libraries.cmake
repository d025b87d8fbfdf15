# The C and C++ libraries the browser build compiles itself from Debian's source packages
# (tools/web-sources unpacks them under .cache/deb-src), so that the page runs the same text
# shaping and glyph rendering as the desktop build.
set(DS_DEB_SRC "${CMAKE_SOURCE_DIR}/.cache/deb-src" CACHE PATH "Unpacked Debian source packages")
foreach(lib fribidi freetype harfbuzz)
  if(NOT EXISTS "${DS_DEB_SRC}/${lib}/.unpacked")
    message(FATAL_ERROR "The browser build needs the source of ${lib} in ${DS_DEB_SRC}/${lib}: run tools/web-sources")
  endif()
endforeach()

# nlohmann-json is header-only; only its own folder goes on the include path, since adding
# /usr/include itself would hide the browser's C headers behind the desktop's.
set(DS_WEB_INCLUDE "${CMAKE_BINARY_DIR}/web-include")
file(MAKE_DIRECTORY "${DS_WEB_INCLUDE}")
if(NOT EXISTS "${DS_WEB_INCLUDE}/nlohmann")
  file(CREATE_LINK /usr/include/nlohmann "${DS_WEB_INCLUDE}/nlohmann" SYMBOLIC)
endif()
add_library(ds_json INTERFACE)
target_include_directories(ds_json SYSTEM INTERFACE "${DS_WEB_INCLUDE}")

# Writes CONTENT to FILE only when it differs from what is there: a configure run then leaves
# the file's time alone, and nothing that includes it is built again.
function(ds_write_if_changed file content)
  file(WRITE "${file}.new" "${content}")
  file(COPY_FILE "${file}.new" "${file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${file}.new")
endfunction()

# FriBidi: its tables ship generated; only the configuration headers are written here.
set(FB "${DS_DEB_SRC}/fribidi")
file(GLOB DS_FRIBIDI_SOURCES "${FB}/lib/*.c")
set(DS_FRIBIDI_CONFIG "${CMAKE_BINARY_DIR}/fribidi-config")
file(MAKE_DIRECTORY "${DS_FRIBIDI_CONFIG}/fribidi")
ds_write_if_changed("${DS_FRIBIDI_CONFIG}/config.h"
     "#define HAVE_STDLIB_H 1\n#define HAVE_STRING_H 1\n#define HAVE_MEMORY_H 1\n#define STDC_HEADERS 1\n#define HAVE_STRINGIZE 1\n")
file(READ "${FB}/lib/fribidi-config.h.in" DS_FRIBIDI_CONFIG_IN)
foreach(pair "@PACKAGE@=fribidi" "@PACKAGE_NAME@=GNU FriBidi" "@PACKAGE_BUGREPORT@="
             "@FRIBIDI_VERSION@=1.0.8" "@FRIBIDI_MAJOR_VERSION@=1" "@FRIBIDI_MINOR_VERSION@=0"
             "@FRIBIDI_MICRO_VERSION@=8" "@FRIBIDI_INTERFACE_VERSION@=4" "@SIZEOF_INT@=4"
             "@FRIBIDI_MSVC_BUILD_PLACEHOLDER@=" "@configure_input@=")
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} key)
  math(EXPR vstart "${eq} + 1")
  string(SUBSTRING "${pair}" ${vstart} -1 value)
  string(REPLACE "${key}" "${value}" DS_FRIBIDI_CONFIG_IN "${DS_FRIBIDI_CONFIG_IN}")
endforeach()
ds_write_if_changed("${DS_FRIBIDI_CONFIG}/fribidi/fribidi-config.h" "${DS_FRIBIDI_CONFIG_IN}")
file(GLOB DS_FRIBIDI_HEADERS "${FB}/lib/*.h")
file(COPY ${DS_FRIBIDI_HEADERS} DESTINATION "${DS_FRIBIDI_CONFIG}/fribidi")
add_library(ds_fribidi STATIC ${DS_FRIBIDI_SOURCES})
target_compile_definitions(ds_fribidi PRIVATE HAVE_CONFIG_H=1 FRIBIDI_BUILD)
target_include_directories(ds_fribidi PRIVATE "${FB}/lib" "${DS_FRIBIDI_CONFIG}" "${DS_FRIBIDI_CONFIG}/fribidi")
target_include_directories(ds_fribidi SYSTEM INTERFACE "${DS_FRIBIDI_CONFIG}")
target_compile_options(ds_fribidi PRIVATE -w)

# FreeType, through its own build, without the optional compression and PNG support.
foreach(dep ZLIB BZIP2 PNG HARFBUZZ BROTLI)
  set(FT_DISABLE_${dep} TRUE CACHE BOOL "" FORCE)
endforeach()
add_subdirectory("${DS_DEB_SRC}/freetype" "${CMAKE_BINARY_DIR}/freetype" EXCLUDE_FROM_ALL SYSTEM)
target_compile_options(freetype PRIVATE -w)
# Only the modules the page's TrueType fonts use are registered, so that the others are left out.
target_compile_definitions(freetype PRIVATE "FT_CONFIG_MODULES_H=\"${CMAKE_SOURCE_DIR}/Platform/Web/ftmodules.h\"")

# HarfBuzz as its single-file build; one thread, no exceptions thrown.
add_library(ds_harfbuzz STATIC "${DS_DEB_SRC}/harfbuzz/src/harfbuzz.cc")
target_compile_definitions(ds_harfbuzz PUBLIC HB_NO_MT PRIVATE HAVE_FREETYPE=1)
target_link_libraries(ds_harfbuzz PRIVATE freetype)
target_include_directories(ds_harfbuzz SYSTEM INTERFACE "${DS_DEB_SRC}/harfbuzz/src")
target_compile_options(ds_harfbuzz PRIVATE -w)

# The page is downloaded before it plays: the libraries, a good part of the module, are compiled
# for size, the game's own code for speed.
foreach(lib ds_fribidi freetype ds_harfbuzz)
  target_compile_options(${lib} PRIVATE $<$<CONFIG:Release>:-Os>)
endforeach()
