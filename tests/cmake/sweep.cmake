# zelk-sweep's tests: its arithmetic and files (GoogleTest), and the sweeps themselves
# through GNU parallel, locally and over ssh to machines on the loopback range (a shell
# script; not on Windows, which has neither parallel nor an sshd here).
if(NOT TARGET zelk_sweep_core)
  return()
endif()
if(TARGET test_sim_sweep)
  target_link_libraries(test_sim_sweep PRIVATE zelk_sweep_core)
endif()
