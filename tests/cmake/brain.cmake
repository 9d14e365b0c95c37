# The brain tests load the real brain library through a DllFactory, as a host does.
foreach(program test_brain_module test_brain_behaviour test_brain_detection test_brain_children)
  if(TARGET ${program} AND TARGET quorlbrain)
    add_dependencies(${program} quorlbrain)
    target_link_libraries(${program} PRIVATE ${CMAKE_DL_LIBS})
    target_compile_definitions(${program} PRIVATE
      ZELK_QUORLBRAIN_LIBRARY="$<TARGET_FILE:quorlbrain>")
  endif()
endforeach()
