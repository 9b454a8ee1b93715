# A cached revocation check end to end: application -> dispatcher -> provider -> service -> cache.
if(TARGET stwk_provider_world)
  stellwick_add_benchmark(provider_bench ${CMAKE_CURRENT_LIST_DIR}/provider_bench.cpp)
  target_link_libraries(provider_bench PRIVATE stwk_provider_world)
endif()
