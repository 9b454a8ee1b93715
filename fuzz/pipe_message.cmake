# The two readers are compiled here, so that they carry the fuzzer's coverage instrumentation;
# stwk_ipc brings their headers, and its own copies of them are never linked in.
stellwick_add_fuzzer(pipe_message_fuzz
  ${CMAKE_CURRENT_LIST_DIR}/pipe_message_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/common/ipc/message_buffer.cpp
  ${CMAKE_SOURCE_DIR}/common/ipc/pipe_frame.cpp
)
target_link_libraries(pipe_message_fuzz PRIVATE stwk_ipc)
