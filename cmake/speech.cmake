# Speech libraries. whisper.cpp (with ggml), built static with the CPU backend by
# scripts/bootstrap.d/whisper.sh into the user's cache folder, outside the
# repository. VELLAMOR_WHISPER_DIR names another place (same variable for both).
if(DEFINED ENV{VELLAMOR_WHISPER_DIR} AND NOT "$ENV{VELLAMOR_WHISPER_DIR}" STREQUAL "")
  set(whisper_default "$ENV{VELLAMOR_WHISPER_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(whisper_default "$ENV{XDG_CACHE_HOME}/vellamor/whisper.cpp-1.9.1")
else()
  set(whisper_default "$ENV{HOME}/.cache/vellamor/whisper.cpp-1.9.1")
endif()
set(VELLAMOR_WHISPER_DIR "${whisper_default}" CACHE PATH "Folder with whisper.cpp 1.9.1's include/ and lib/ (made by scripts/bootstrap)")

set(whisper_libs whisper ggml ggml-cpu ggml-base)
set(whisper_files)
foreach(lib IN LISTS whisper_libs)
  list(APPEND whisper_files "${VELLAMOR_WHISPER_DIR}/lib/lib${lib}.a")
endforeach()
foreach(file IN ITEMS "${VELLAMOR_WHISPER_DIR}/include/whisper.h" ${whisper_files})
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "whisper.cpp 1.9.1 is missing (${file}). Run scripts/bootstrap first; it builds the library.")
  endif()
endforeach()

add_library(vellamor_whisper INTERFACE)
target_include_directories(vellamor_whisper SYSTEM INTERFACE "${VELLAMOR_WHISPER_DIR}/include")
target_link_libraries(vellamor_whisper INTERFACE ${whisper_files} Threads::Threads ${CMAKE_DL_LIBS} m)

# PocketSphinx, the platform speech recogniser. Debian's sphinxbase.pc names
# an include folder that does not exist, so only existing folders are used.
pkg_check_modules(SPHINX REQUIRED pocketsphinx sphinxbase)
set(sphinx_includes)
foreach(dir IN LISTS SPHINX_INCLUDE_DIRS)
  if(EXISTS "${dir}")
    list(APPEND sphinx_includes "${dir}")
  endif()
endforeach()
add_library(vellamor_sphinx INTERFACE)
target_include_directories(vellamor_sphinx SYSTEM INTERFACE ${sphinx_includes})
target_link_libraries(vellamor_sphinx INTERFACE ${SPHINX_LINK_LIBRARIES})
