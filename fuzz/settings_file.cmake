# The settings-file reader on arbitrary bytes: every version's table through Settings.
stellwick_add_fuzzer(settings_file_fuzz ${CMAKE_CURRENT_LIST_DIR}/settings_file_fuzz.cpp)
target_link_libraries(settings_file_fuzz PRIVATE stwk_settings)
