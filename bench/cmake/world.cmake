# The world's benchmark drives the body and the world file's reader of the simulator's core.
if(TARGET bench_world)
  target_link_libraries(bench_world PRIVATE zelk_sim_core)
endif()
