# The service under load: cached answers over the revocation channel from 32 client processes,
# beside the same clients against a bare socket floor, and the memory of 1,000 idle user
# contexts. Runs stellsvc from the build tree (needs root).
stellwick_add_benchmark(service_load ${CMAKE_CURRENT_LIST_DIR}/service_load.cpp
  ${CMAKE_CURRENT_LIST_DIR}/socket_floor.cpp)
target_link_libraries(service_load PRIVATE stwk_channels stwk_settings stwk_names
  stwk_pipes stwk_crypt stellwick_test_support)
target_include_directories(service_load PRIVATE ${CMAKE_SOURCE_DIR})
add_dependencies(service_load stellsvc)
