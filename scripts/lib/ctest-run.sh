# How the test command runs ctest in a configured build folder (source this file).
# Sound tests run side by side, each on a server of the rig that ctest allocates to it
# from the resource file that tests/CMakeLists.txt writes; SONIVANE_TEST_JOBS overrides
# the number of tests at once.
run_ctest() {
  ctest -j "${SONIVANE_TEST_JOBS:-4}" --resource-spec-file ctest-resources.json \
    --output-on-failure --timeout 300 "$@"
}
