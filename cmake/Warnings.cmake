# Warnings on for the project's own code; JUCE's and third-party code keep their own.
function(dorvieq_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unknown-pragmas)
endfunction()
