# One of the modules the program opens only when it needs them (the window,
# the FFmpeg reader, the FLAC reader): a shared object named NAME.so beside
# the program in the build tree and under lib/glowbeat once installed, built
# from SOURCE over the static library LIBRARY, showing nothing of it but
# its entry point.
function(glowbeat_program_module target name source library)
  add_library(${target} MODULE ${source})
  target_link_libraries(${target} PRIVATE ${library})
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
                                             CXX_VISIBILITY_PRESET hidden)
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/glowbeat)
endfunction()
