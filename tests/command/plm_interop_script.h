// One exchange of every procedure of the command interface, for the tests that pair our run-time
// with another implementation of the protocol: the answers the server gives, the calls the client
// makes, and both written down as lines that the two sides can compare.
#pragma once

#include <string>
#include <vector>

#include "tests/command/plm_test_server.h"

namespace lvtest {

// Every output of the table set to a value of its own; results differ by procedure.
CPLMTestServer::Answers InteropAnswers();

// Binds plm::PlmBindingHandle to `string_binding` and calls every procedure once, with inputs of
// every kind (negative and extreme longs, a character, a string too long for one fragment, a sized
// string whose reply needs several), then one procedure number beyond the table. One line each: the
// procedure number and what came back, or the status it raised. The listening check comes first;
// the handle is freed at the end.
std::vector<std::string> RunInteropCalls(const std::string& string_binding);

// A call as the server recorded it: procedure number, long inputs, and the string input by its
// length and first characters.
std::string DescribeCall(const CPLMTestServer::Call& call);

}  // namespace lvtest
