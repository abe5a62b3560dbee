# The child program of the exit handler's tests: it must end through the
# handler in a process of its own.
add_executable(exit_child WIN32 programs/exit_child.cpp)
target_link_libraries(exit_child PRIVATE veln_main veln_shell_testing)
if(TARGET stub_tests)
  add_dependencies(stub_tests exit_child)
endif()
