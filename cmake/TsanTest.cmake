# A test built on its own with -fsanitize=thread, which cannot be combined
# with the AddressSanitizer build: only the sources it names, so that
# ThreadSanitizer sees every access of the code under test.
#
#   velmora_tsan_test(NAME <ctest name> SOURCES <files and objects...>
#                     LIBRARIES <libraries...>)
function(velmora_tsan_test)
    cmake_parse_arguments(T "" "NAME" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${T_NAME}_test ${T_SOURCES})
    target_include_directories(${T_NAME}_test PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
    target_compile_options(${T_NAME}_test PRIVATE -Wall -Wextra -fsanitize=thread -g -O1)
    target_link_options(${T_NAME}_test PRIVATE -fsanitize=thread)
    target_link_libraries(${T_NAME}_test PRIVATE ${T_LIBRARIES} Threads::Threads)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME}_test)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 exitcode=66")
endfunction()
