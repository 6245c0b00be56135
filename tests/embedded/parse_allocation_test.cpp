// parse inside an embedded interpreter, with each allocation that the C++
// side of a call makes failing in turn: the call must raise MemoryError
// and leave behind neither a Python object nor a C++ block. The sweep
// reaches the allocations that the pytest suite can only provoke under an
// address space limit: the map's records, the decoded texts, the tree, and
// the stack of the conversion to Python objects, which grows past its
// first buffer on a deep tree.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "../cpp/allocation_hook.h"
#include "python/py_ref.h"
#include "shared/scratch_memory.h"

extern "C" PyObject* PyInit_larkspur(void);

namespace larkspur {
namespace {

using testing::allocation_count;
using testing::fail_allocation_after;
using testing::live_allocations;
using testing::reset_allocation_count;

// The interpreter, with the module built in, for the whole run.
class Interpreter : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(PyImport_AppendInittab("larkspur", PyInit_larkspur), 0);
    Py_InitializeEx(0);
  }
  void TearDown() override { Py_FinalizeEx(); }
};

const ::testing::Environment* const interpreter =
    ::testing::AddGlobalTestEnvironment(new Interpreter);

// The interpreter's blocks in use (sys.getallocatedblocks) after a full
// collection, which also empties the free lists: a leaked object would
// otherwise hide as one fewer object kept for reuse. The functions are
// fetched once, so that measuring allocates nothing that stays.
PyObject* function_of(const char* module_name, const char* name) {
  const PyRef module(PyImport_ImportModule(module_name));
  return module ? PyObject_GetAttrString(module.get(), name) : nullptr;
}

Py_ssize_t python_blocks() {
  static PyObject* const collect = function_of("gc", "collect");
  static PyObject* const count = function_of("sys", "getallocatedblocks");
  if (collect == nullptr || count == nullptr) return -1;
  const PyRef collected(PyObject_CallNoArgs(collect));
  const PyRef blocks(PyObject_CallNoArgs(count));
  return collected && blocks ? PyLong_AsSsize_t(blocks.get()) : -1;
}

// What one call of parse gave: "ok", or the name of its exception.
std::string call_parse(PyObject* parse, std::string_view body, bool build_json) {
  const PyRef bytes(PyBytes_FromStringAndSize(body.data(), static_cast<Py_ssize_t>(body.size())));
  const PyRef result(
      PyObject_CallFunctionObjArgs(parse, bytes.get(), build_json ? Py_True : Py_False, nullptr));
  if (result) return "ok";
  const PyRef raised(PyErr_GetRaisedException());
  return raised ? Py_TYPE(raised.get())->tp_name : "no exception";
}

// A path of `depth` keys, deeper than the conversion's first buffer.
std::string deep_body(int depth) {
  std::string body = "root";
  for (int i = 0; i < depth; ++i) body += "%5Bk" + std::to_string(i) + "%5D";
  return body + "=leaf&root%5Bk0%5D%5Bother%5D=x";
}

struct SweepCase {
  const char* what;
  std::string body;
  const char* clean_outcome = "ok";  // of a call without failures
};

class ParseAllocationFailure : public ::testing::TestWithParam<bool> {};

TEST_P(ParseAllocationFailure, EveryFailureRaisesMemoryErrorAndLeavesNothing) {
  const bool build_json = GetParam();
  const PyRef module(PyImport_ImportModule("larkspur"));
  ASSERT_TRUE(module);
  const PyRef parse(PyObject_GetAttrString(module.get(), "parse"));
  ASSERT_TRUE(parse);
  const SweepCase cases[] = {
      {"flat", "alpha=one&beta=two&alpha=three"},
      {"escaped", "a+b=c%20d&%E2%82%AC=%FF%FE&k%00=v%00&%C3%28=%E2%82"},
      {"bracketed", "user%5Bname%5D=Ann&user%5Btags%5D%5B%5D=ab&user%5Btags%5D%5B%5D=cd&x=+1+"},
      {"filled", "grid%5B1%5D%5B2%5D=zz&grid%5B0%5D=ww&grid%5B3%5D%5Bk%5D=vv"},
      {"deep", deep_body(40)},
      // Past the depth limit, after a tree with a deep path and an Array
      // was built: MemoryError whether or not an allocation fails first.
      {"too deep", deep_body(40) + "&a%5B1%5D=x&" + deep_body(64), "MemoryError"},
  };
  for (const SweepCase& sweep : cases) {
    // A clean call, with the thread's kept scratch blocks released first,
    // gives the number of allocations a call makes.
    clear_scratch_cache();
    reset_allocation_count();
    ASSERT_EQ(call_parse(parse.get(), sweep.body, build_json),
              build_json ? sweep.clean_outcome : "ok")
        << sweep.what;
    const std::size_t allocations = allocation_count();
    ASSERT_GT(allocations, 0u) << sweep.what;
    for (std::size_t n = 1; n <= allocations; ++n) {
      clear_scratch_cache();
      const Py_ssize_t blocks_before = python_blocks();
      ASSERT_GE(blocks_before, 0) << "sys.getallocatedblocks could not be read";
      const std::size_t live_before = live_allocations();
      fail_allocation_after(n);
      const std::string outcome = call_parse(parse.get(), sweep.body, build_json);
      fail_allocation_after(0);
      ASSERT_EQ(outcome, "MemoryError") << sweep.what << ", allocation " << n;
      clear_scratch_cache();
      EXPECT_EQ(live_allocations(), live_before) << sweep.what << ", allocation " << n;
      EXPECT_EQ(python_blocks(), blocks_before) << sweep.what << ", allocation " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BuildJson, ParseAllocationFailure, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "True" : "False";
                         });

}  // namespace
}  // namespace larkspur
