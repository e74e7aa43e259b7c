# Synthesises the built-in key-press samples at build time and embeds them
# into the core library (tools/keysounds/gen_keysounds.cpp writes the WAV
# files and a source that pulls them in with .incbin).
set(keysound_dir "${CMAKE_BINARY_DIR}/generated/keysounds")
if(keysound_dir MATCHES "[\"\\\\\n]")
  message(FATAL_ERROR "The build folder's path contains a quote or backslash: ${keysound_dir}")
endif()
file(MAKE_DIRECTORY "${keysound_dir}")

add_executable(vellamor_gen_keysounds ${CMAKE_SOURCE_DIR}/tools/keysounds/gen_keysounds.cpp)

set(keysound_outputs "${keysound_dir}/keysounds.cpp")
foreach(i RANGE 0 15)
  string(REGEX REPLACE "^([0-9])$" "0\\1" nn "${i}")
  list(APPEND keysound_outputs "${keysound_dir}/office_${nn}.wav")
endforeach()
foreach(i RANGE 0 11)
  string(REGEX REPLACE "^([0-9])$" "0\\1" nn "${i}")
  list(APPEND keysound_outputs "${keysound_dir}/tactile_${nn}.wav")
endforeach()
list(APPEND keysound_outputs "${keysound_dir}/tactile_enter.wav" "${keysound_dir}/tactile_backspace.wav")

add_custom_command(
  OUTPUT ${keysound_outputs}
  COMMAND vellamor_gen_keysounds "${keysound_dir}"
  DEPENDS vellamor_gen_keysounds
  COMMENT "Synthesising key-press samples"
  VERBATIM)
list(APPEND GENERATED_SOURCES "${keysound_dir}/keysounds.cpp")
