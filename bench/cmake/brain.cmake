# The brain benchmark loads the real brain library, and enters the brain test fixtures
# for the entity taxonomy that the library loads from its working directory.
if(TARGET bench_brain AND TARGET quorlbrain)
  add_dependencies(bench_brain quorlbrain)
  target_link_libraries(bench_brain PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(bench_brain PRIVATE
    ZELK_QUORLBRAIN_LIBRARY="$<TARGET_FILE:quorlbrain>"
    ZELK_BRAIN_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures/brain")
endif()
