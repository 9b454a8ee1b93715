# The CRL reader on a CRL of a million revoked serials, against `openssl crl -noout`.
stellwick_add_benchmark(crl_bench crl_bench.cpp)
target_link_libraries(crl_bench PRIVATE stwk_crl)
target_include_directories(crl_bench PRIVATE ${CMAKE_SOURCE_DIR})
