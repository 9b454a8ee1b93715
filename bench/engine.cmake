# A validation answered from the response cache, and the system's basic-response verification beside
# OpenSSL's own, on a PKI made by the test support's openssl commands.
stellwick_add_benchmark(engine_bench engine_bench.cpp)
target_link_libraries(engine_bench PRIVATE stwk_engine stwk_service stellwick_test_support)
target_include_directories(engine_bench PRIVATE ${CMAKE_SOURCE_DIR})
