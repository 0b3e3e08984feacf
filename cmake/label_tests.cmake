# Run by ctest as it reads the tests: gives every discovered test of a suite
# defined in vexlo_label_sources the labels vexlo_label_labels. The suite of a
# test is the first argument of its TEST or TEST_F line.
set(vexlo_label_suites "")
foreach(source IN LISTS vexlo_label_sources)
  file(STRINGS "${source}" lines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\( *[A-Za-z0-9_]+ *,")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[A-Z_]+\\( *([A-Za-z0-9_]+).*" "\\1" suite "${line}")
    list(APPEND vexlo_label_suites "${suite}")
  endforeach()
endforeach()
foreach(test IN LISTS vexlo_label_tests)
  string(REGEX REPLACE "^([^/]*/)?([A-Za-z0-9_]+)\\..*" "\\2" suite "${test}")
  list(FIND vexlo_label_suites "${suite}" at)
  if(at GREATER -1)
    set_tests_properties("${test}" PROPERTIES LABELS "${vexlo_label_labels}")
  endif()
endforeach()
