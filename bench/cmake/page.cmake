# The replay page's benchmarks write their pages with the simulator's replay writer and
# drive them in Chromium with the tests' DevTools client.
if(TARGET bench_page)
  target_link_libraries(bench_page PRIVATE zelk_sim_core)
endif()
