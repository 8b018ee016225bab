# Sanitizer builds: -DDORVIEQ_SANITIZE=address (AddressSanitizer with
# UndefinedBehaviorSanitizer) or thread (ThreadSanitizer), in a build folder of
# their own (the presets asan and tsan). Every target is instrumented, JUCE
# included. The allocation guard's malloc interposer is left out (it would
# replace the sanitizer's own allocator); its tests report themselves skipped.
# Included right after project(), before any target exists.

set(DORVIEQ_SANITIZE "" CACHE STRING "Sanitizer build: address (ASan+UBSan), thread (TSan) or empty")
set_property(CACHE DORVIEQ_SANITIZE PROPERTY STRINGS "" address thread)

if(DORVIEQ_SANITIZE STREQUAL "address")
  set(DORVIEQ_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(DORVIEQ_SANITIZE STREQUAL "thread")
  set(DORVIEQ_SANITIZER_FLAGS -fsanitize=thread)
elseif(NOT DORVIEQ_SANITIZE STREQUAL "")
  message(FATAL_ERROR "DORVIEQ_SANITIZE must be address, thread or empty, not '${DORVIEQ_SANITIZE}'")
endif()

if(DORVIEQ_SANITIZER_FLAGS)
  add_compile_options(${DORVIEQ_SANITIZER_FLAGS} -fno-omit-frame-pointer -g)
  add_link_options(${DORVIEQ_SANITIZER_FLAGS})
  set(DORVIEQ_ALLOCATION_GUARD 0)
else()
  set(DORVIEQ_ALLOCATION_GUARD 1)
endif()
