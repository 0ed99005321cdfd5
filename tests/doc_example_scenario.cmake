# docs/tools.md shows the example scenario whole: its block must be the file as it is, so a
# reader sees every rule the demo runs. cmake -DDOC=... -DSCENARIO=... -P doc_example_scenario.cmake
file(READ "${DOC}" doc)
file(READ "${SCENARIO}" scenario)
string(FIND "${doc}" "```\n${scenario}```\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${DOC} does not show ${SCENARIO} as it is, in one block: copy the file in")
endif()
