# Pipes a known input through the command line tool and compares its output.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/cli-input.txt "foobar")
execute_process(COMMAND ${EMULATOR} ${TOOL} ${PLUGIN} EncodeBase64 0
  INPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/cli-input.txt
  OUTPUT_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT output STREQUAL "Zm9vYmFy")
  message(FATAL_ERROR "textcodec gave status ${status} and output [${output}]")
endif()
