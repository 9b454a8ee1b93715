# The CRL reader on arbitrary bytes: parse, index, issuer text and signature check.
stellwick_add_fuzzer(crl_reader_fuzz crl_reader_fuzz.cpp)
target_link_libraries(crl_reader_fuzz PRIVATE stwk_crl)
