# The platform layer's named mutex and pipe round trip, beside a bare Unix-socket round trip.
stellwick_add_benchmark(objects_bench ${CMAKE_CURRENT_LIST_DIR}/objects_bench.cpp)
target_link_libraries(objects_bench PRIVATE stwk_objects stwk_pipes stwk_ipc)
