# The sweep's throughput runs zelk-sweep, which hands its runs to GNU parallel, against
# zelk-sim started one run at a time (a POSIX system's processes on both sides).
if(TARGET bench_sweep)
  if(WIN32 OR NOT TARGET zelk-sweep)
    set_target_properties(bench_sweep PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  target_compile_definitions(bench_sweep PRIVATE
    ZELK_SIM_EXE="$<TARGET_FILE:zelk-sim>" ZELK_SWEEP_EXE="$<TARGET_FILE:zelk-sweep>")
  add_dependencies(bench_sweep zelk-sim zelk-sweep quorlbrain)
endif()
