"""How parse binds and converts its two arguments, and the exact TypeError
of every wrongly made call."""

import contextlib
import ctypes
import gc
import sys

import pytest

import larkspur


@pytest.fixture
def unraisable(monkeypatch):
    """The reports handed to sys.unraisablehook during the test."""
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", reports.append)
    return reports


def raised_by(call):
    """The exception `call` raises; fails when it returns."""
    try:
        result = call()
    except BaseException as error:  # noqa: BLE001 - the class is what is checked
        return error
    pytest.fail(f"expected an exception, got the result {result!r}")


def numpy_like(name, **namespace):
    """A class that passes for NumPy's boolean by its module and type name."""
    namespace.setdefault("__module__", "numpy")
    return type(name, (), namespace)


# --- the messages of wrongly made calls --------------------------------------

WORKED_MESSAGES = [
    ((), {}, TypeError, "parse() missing 2 required positional arguments: 'body' and 'build_json'"),
    ((b"a=1",), {}, TypeError, "parse() missing 1 required positional argument: 'build_json'"),
    ((), {"build_json": True}, TypeError, "parse() missing 1 required positional argument: 'body'"),
    ((b"", True, 1), {}, TypeError, "parse() takes 2 positional arguments but 3 were given"),
    ((b"", True, 1), {"extra": 1}, TypeError, "parse() takes 2 positional arguments but 3 were given"),
    ((b"", True), {"extra": 1}, TypeError, "parse() got an unexpected keyword argument 'extra'"),
    ((b"",), {"extra": 1}, TypeError, "parse() got an unexpected keyword argument 'extra'"),
    ((b"",), {"body": b""}, TypeError, "parse() got multiple values for argument 'body'"),
    ((b"", True), {"zz": 1, "body": b""}, TypeError, "parse() got an unexpected keyword argument 'zz'"),
    ((b"",), {"\ud800": 1}, TypeError, "parse() got an unexpected keyword argument '\ufffd\ufffd\ufffd'"),
    (("a=1", True), {}, TypeError, "argument 'body': 'str' object is not an instance of 'bytes'"),
    ((bytearray(b"a=1"), True), {}, TypeError, "argument 'body': 'bytearray' object is not an instance of 'bytes'"),
    ((None, True), {}, TypeError, "argument 'body': 'None' is not an instance of 'bytes'"),
    (("a=1", 1), {}, TypeError, "argument 'body': 'str' object is not an instance of 'bytes'"),
    ((b"", 1), {}, TypeError, "argument 'build_json': 'int' object is not an instance of 'bool'"),
    ((b"", None), {}, TypeError, "argument 'build_json': 'None' is not an instance of 'bool'"),
    # Further cases of the same rules.
    ((b"", True, 1, 2, 3), {}, TypeError, "parse() takes 2 positional arguments but 5 were given"),
    ((), {"body": b"", "extra": 1}, TypeError, "parse() got an unexpected keyword argument 'extra'"),
    ((b"", True), {"build_json": True}, TypeError, "parse() got multiple values for argument 'build_json'"),
    ((b"",), {"build_json": 1}, TypeError, "argument 'build_json': 'int' object is not an instance of 'bool'"),
    ((memoryview(b"a=1"), True), {}, TypeError, "argument 'body': 'memoryview' object is not an instance of 'bytes'"),
    ((b"", 0), {}, TypeError, "argument 'build_json': 'int' object is not an instance of 'bool'"),
    ((b"", "yes"), {}, TypeError, "argument 'build_json': 'str' object is not an instance of 'bool'"),
    ((b"", 1.0), {}, TypeError, "argument 'build_json': 'float' object is not an instance of 'bool'"),
]


@pytest.mark.parametrize(
    ("args", "kwargs", "error_class", "message"),
    WORKED_MESSAGES,
    ids=[ascii(message) for *_, message in WORKED_MESSAGES],
)
def test_wrongly_made_call_raises_exactly(parse, args, kwargs, error_class, message):
    error = raised_by(lambda: parse(*args, **kwargs))
    assert type(error) is error_class, f"raised {type(error).__name__}: {error}"
    assert error.args == (message,)
    assert str(error) == message


# Keyword names are compared with the parameter names as whole UTF-8 texts.
@pytest.mark.parametrize(
    "name",
    ["body\0", "bod", "bodyx", "Body", "build_json\0", "build", "", "b\u00f6dy"],
    ids=ascii,
)
def test_keyword_name_must_equal_a_parameter_name_exactly(parse, name):
    error = raised_by(lambda: parse(b"", True, **{name: 1}))
    assert type(error) is TypeError
    assert str(error) == f"parse() got an unexpected keyword argument '{name}'"


# --- calls that bind ---------------------------------------------------------


@pytest.mark.parametrize(
    ("args", "kwargs"),
    [
        ((b"a=1", False), {}),
        ((), {"body": b"a=1", "build_json": False}),
        ((), {"build_json": False, "body": b"a=1"}),
        ((b"a=1",), {"build_json": False}),
    ],
    ids=["positional", "keywords", "keywords-reversed", "mixed"],
)
def test_arguments_bind_by_position_or_keyword(parse, args, kwargs):
    assert parse(*args, **kwargs) == ({"a": ["1"]}, None)


@pytest.mark.parametrize("build_json", [True, False])
def test_bool_gives_its_truth_value(parse, build_json):
    grouped, nested = parse(b"a=1", build_json)
    assert grouped == {"a": ["1"]}
    assert nested == ({"a": "1"} if build_json else None)


class TextKeyword(str):
    """A keyword name whose equality, hash and str() all disagree with its
    text; binding goes by the text alone."""

    def __eq__(self, other):
        return False

    def __hash__(self):
        return 0

    def __str__(self):
        return "shown by str()"


def test_str_subclass_keyword_binds_by_its_text(parse):
    assert parse(**{TextKeyword("body"): b"a=1", "build_json": True}) == ({"a": ["1"]}, {"a": "1"})


def test_str_subclass_keyword_for_a_filled_slot_is_named_by_its_text(parse):
    # The two keys differ for the dict, so both reach parse.
    keywords = {TextKeyword("body"): b"a=1", "body": b"b=2"}
    assert len(keywords) == 2
    error = raised_by(lambda: parse(build_json=True, **keywords))
    assert type(error) is TypeError
    assert str(error) == "parse() got multiple values for argument 'body'"


def test_unexpected_str_subclass_keyword_is_shown_by_its_str(parse):
    error = raised_by(lambda: parse(b"", True, **{TextKeyword("zz"): 1}))
    assert str(error) == "parse() got an unexpected keyword argument 'shown by str()'"


def test_lone_surrogate_keyword_matches_nothing(parse):
    error = raised_by(lambda: parse(b"", **{"build_json\udc80": True}))
    assert type(error) is TypeError
    assert str(error) == "parse() got an unexpected keyword argument 'build_json\ufffd\ufffd\ufffd'"


class Holder:
    class UnprintableKeyword(str):
        def __str__(self):
            raise RuntimeError("str() refused")


def test_unprintable_keyword_is_named_by_its_type_and_reported(parse, unraisable):
    keyword = Holder.UnprintableKeyword("zz")
    error = raised_by(lambda: parse(b"", True, **{keyword: 1}))
    assert type(error) is TypeError
    # The type's plain name, not its qualified name.
    assert str(error) == "parse() got an unexpected keyword argument '<unprintable UnprintableKeyword object>'"
    assert len(unraisable) == 1
    report = unraisable[0]
    assert report.exc_type is RuntimeError
    assert str(report.exc_value) == "str() refused"
    assert report.object is keyword


class BytesWithOverrides(bytes):
    """Every way of reading it from Python gives something else; the body is
    read from the bytes object's own buffer."""

    def __len__(self):
        return 0

    def __iter__(self):
        return iter(())

    def __getitem__(self, index):
        raise AssertionError("body read by index")

    def __bytes__(self):
        return b"wrong=1"

    def __buffer__(self, flags):
        raise AssertionError("body read through the buffer protocol")

    def decode(self, *args, **kwargs):
        raise AssertionError("body decoded")


def test_bytes_subclass_body_is_read_as_it_is(parse):
    body = BytesWithOverrides(b"a=1&b=%32")
    assert parse(body, True) == ({"a": ["1"], "b": ["2"]}, {"a": "1", "b": "2"})


# --- names of types in messages ----------------------------------------------


class Outer:
    class Inner:
        pass


@pytest.mark.parametrize(
    ("args", "message"),
    [
        ((Outer.Inner(), True), "argument 'body': 'Outer.Inner' object is not an instance of 'bytes'"),
        ((b"", Outer.Inner()), "argument 'build_json': 'Outer.Inner' object is not an instance of 'bool'"),
    ],
    ids=["body", "build_json"],
)
def test_wrong_type_is_named_by_its_qualified_name(parse, args, message):
    assert str(raised_by(lambda: parse(*args))) == message


def test_lone_surrogate_in_a_qualified_name_becomes_replacement_characters(parse):
    odd = type("Odd", (), {"__qualname__": "Odd\ud800"})
    error = raised_by(lambda: parse(odd(), True))
    assert str(error) == "argument 'body': 'Odd\ufffd\ufffd\ufffd' object is not an instance of 'bytes'"


@contextlib.contextmanager
def heap_type_field_replaced(cls, current, replacement):
    """Points the one pointer field of the heap type `cls` that holds the
    object `current` (its __name__ or __qualname__ str) at `replacement` for
    the block. Python cannot store a non-str there, so the reference is
    swapped in place; `replacement` must outlive the block."""
    size = ctypes.sizeof(ctypes.c_void_p)
    memory = ctypes.string_at(id(cls), type(cls).__basicsize__)
    wanted = id(current).to_bytes(size, sys.byteorder)
    offsets = [o for o in range(0, len(memory) - size + 1, size) if memory[o : o + size] == wanted]
    if len(offsets) != 1:
        pytest.skip(f"cannot find the one field that holds {current!r} in the type object")
    field = ctypes.c_void_p.from_address(id(cls) + offsets[0])
    field.value = id(replacement)
    try:
        yield
    finally:
        field.value = id(current)


def test_type_without_a_text_qualified_name(parse):
    nameless = type("Nameless", (), {"__qualname__": "Holder.Nameless"})
    instance = nameless()
    with heap_type_field_replaced(nameless, nameless.__qualname__, None):
        error = raised_by(lambda: parse(instance, True))
    assert str(error) == "argument 'body': '<failed to extract type name>' object is not an instance of 'bytes'"


def test_unprintable_keyword_of_a_type_without_a_text_name(parse, unraisable):
    keyword = Holder.UnprintableKeyword("zz")
    with heap_type_field_replaced(Holder.UnprintableKeyword, Holder.UnprintableKeyword.__name__, None):
        error = raised_by(lambda: parse(b"", True, **{keyword: 1}))
    assert str(error) == "parse() got an unexpected keyword argument '<unprintable object>'"
    assert [report.exc_type for report in unraisable] == [RuntimeError]


# --- exception chaining ------------------------------------------------------

BINDING_ERRORS = [
    ((), {}),
    ((b"", True, 1), {}),
    ((b"", True), {"extra": 1}),
    ((b"",), {"body": b""}),
]
CONVERSION_ERRORS = [(("a=1", True), {}), ((b"", 1), {})]


@pytest.mark.parametrize(("args", "kwargs"), BINDING_ERRORS, ids=["missing", "too-many", "unexpected", "multiple"])
def test_binding_error_takes_the_handled_exception_as_context(parse, args, kwargs):
    error = raised_by(lambda: parse(*args, **kwargs))
    assert (error.__cause__, error.__context__, error.__suppress_context__) == (None, None, False)
    try:
        raise KeyError("being handled")
    except KeyError as caught:
        handled = caught
        error = raised_by(lambda: parse(*args, **kwargs))
    assert error.__context__ is handled
    assert error.__cause__ is None
    assert error.__suppress_context__ is False


@pytest.mark.parametrize(("args", "kwargs"), CONVERSION_ERRORS, ids=["body", "build_json"])
def test_conversion_error_suppresses_its_context(parse, args, kwargs):
    error = raised_by(lambda: parse(*args, **kwargs))
    assert (error.__cause__, error.__suppress_context__) == (None, True)
    try:
        raise KeyError("being handled")
    except KeyError:
        error = raised_by(lambda: parse(*args, **kwargs))
    assert (error.__cause__, error.__suppress_context__) == (None, True)


# --- NumPy booleans ----------------------------------------------------------


def test_real_numpy_booleans():
    numpy = pytest.importorskip("numpy")
    assert type(numpy.True_).__module__ == "numpy"
    for true in (numpy.True_, numpy.bool_(True), numpy.bool_(1)):
        assert larkspur.parse(b"a=1", true) == ({"a": ["1"]}, {"a": "1"})
    for false in (numpy.False_, numpy.bool_(False), numpy.bool_(0)):
        assert larkspur.parse(b"a=1", false) == ({"a": ["1"]}, None)


@pytest.mark.parametrize(
    ("make", "type_name"),
    [
        (lambda numpy: numpy.array([True]), "ndarray"),
        (lambda numpy: numpy.array(True), "ndarray"),
        (lambda numpy: numpy.int64(1), "int64"),
        (lambda numpy: numpy.float64(1), "float64"),
    ],
    ids=["array", "zero-dimensional-array", "int64", "float64"],
)
def test_other_numpy_values_are_refused(make, type_name):
    numpy = pytest.importorskip("numpy")
    argument = make(numpy)
    error = raised_by(lambda: larkspur.parse(b"", argument))
    assert type(error) is TypeError
    assert str(error) == f"argument 'build_json': '{type_name}' object is not an instance of 'bool'"


@pytest.mark.parametrize("type_name", ["bool_", "bool"])
@pytest.mark.parametrize("truth", [True, False])
def test_imitation_numpy_boolean_is_asked_through_its_truth_slot(parse, type_name, truth):
    calls = []

    def truth_value(self):
        calls.append(self)
        return truth

    imitation = numpy_like(type_name, __bool__=truth_value)()
    assert parse(b"a=1", imitation) == ({"a": ["1"]}, {"a": "1"} if truth else None)
    assert calls == [imitation]


class RaisingMeta(type):
    def __str__(cls):
        raise RuntimeError("no str for this type")


class ShownMeta(type):
    def __str__(cls):
        return "shown type"


@pytest.mark.parametrize(
    ("make", "message"),
    [
        (lambda: numpy_like("bool_"), "object of type '<class 'numpy.bool_'>' does not define a '__bool__' conversion"),
        (lambda: numpy_like("bool"), "object of type '<class 'numpy.bool'>' does not define a '__bool__' conversion"),
        # Only __bool__ fills the truth slot; __len__ does not.
        (
            lambda: numpy_like("bool", __len__=lambda self: 1),
            "object of type '<class 'numpy.bool'>' does not define a '__bool__' conversion",
        ),
        # The type is shown by its str().
        (
            lambda: ShownMeta("bool_", (), {"__module__": "numpy"}),
            "object of type 'shown type' does not define a '__bool__' conversion",
        ),
        (
            lambda: RaisingMeta("bool_", (), {"__module__": "numpy"}),
            "object of type '<unprintable RaisingMeta object>' does not define a '__bool__' conversion",
        ),
    ],
    ids=["bool_", "bool", "len-only", "type-str", "type-str-raises"],
)
def test_imitation_without_a_truth_slot(parse, unraisable, make, message):
    imitation_class = make()
    error = raised_by(lambda: parse(b"", imitation_class()))
    assert type(error) is TypeError
    assert str(error) == "argument 'build_json': " + message
    assert error.__suppress_context__ is True
    if type(imitation_class) is RaisingMeta:
        assert [(report.exc_type, report.object) for report in unraisable] == [(RuntimeError, imitation_class)]
    else:
        assert unraisable == []


class TypeErrorSubclass(TypeError):
    pass


class UnprintableArgument:
    def __str__(self):
        raise RuntimeError("no str for this argument")


def chained_type_error():
    try:
        raise KeyError("inner")
    except KeyError as inner:
        raise TypeError("chained") from inner


@pytest.mark.parametrize(
    ("raise_it", "message"),
    [
        (lambda: TypeError("from __bool__"), "argument 'build_json': from __bool__"),
        (lambda: TypeError(), "argument 'build_json': "),
        (lambda: TypeError("a", 2), "argument 'build_json': ('a', 2)"),
        (lambda: TypeError("lone \udfff"), "argument 'build_json': lone \ufffd\ufffd\ufffd"),
        (lambda: TypeError(UnprintableArgument()), "argument 'build_json': <unprintable TypeError object>"),
    ],
    ids=["message", "empty", "two-args", "surrogate", "unprintable"],
)
def test_type_error_from_the_truth_slot_is_prefixed(parse, unraisable, raise_it, message):
    def truth_value(self):
        raise raise_it()

    error = raised_by(lambda: parse(b"", numpy_like("bool_", __bool__=truth_value)()))
    assert type(error) is TypeError
    assert str(error) == message
    assert error.__cause__ is None
    assert error.__suppress_context__ is True
    assert len(unraisable) == (1 if "unprintable" in message else 0)


def test_prefixed_type_error_keeps_the_cause_of_the_wrapped_one(parse):
    def truth_value(self):
        chained_type_error()

    error = raised_by(lambda: parse(b"", numpy_like("bool", __bool__=truth_value)()))
    assert str(error) == "argument 'build_json': chained"
    assert type(error.__cause__) is KeyError
    assert error.__cause__.args == ("inner",)
    assert error.__suppress_context__ is True


def test_wrapped_type_error_is_released(parse):
    # Exceptions take no weak references; the wrapped one's argument shows
    # whether it is still alive.
    marker = object()
    baseline = sys.getrefcount(marker)

    def truth_value(self):
        raise TypeError(marker)

    imitation = numpy_like("bool_", __bool__=truth_value)()
    for _ in range(3):
        raised_by(lambda: parse(b"", imitation))
    gc.collect()
    assert sys.getrefcount(marker) == baseline, "the TypeError from __bool__ is kept after the call"


@pytest.mark.parametrize(
    "error",
    [ValueError("not a TypeError"), TypeErrorSubclass("a subclass"), KeyboardInterrupt()],
    ids=["ValueError", "TypeError-subclass", "BaseException"],
)
def test_other_errors_from_the_truth_slot_pass_unchanged(parse, error):
    def truth_value(self):
        raise error

    assert raised_by(lambda: parse(b"", numpy_like("bool_", __bool__=truth_value)())) is error
    assert not str(error).startswith("argument")


def test_truth_slot_result_that_is_not_a_bool(parse):
    # The interpreter's slot for a Python __bool__ refuses the result with a
    # TypeError of its own, which is then prefixed.
    imitation = numpy_like("bool", __bool__=lambda self: 1)()
    error = raised_by(lambda: parse(b"", imitation))
    assert type(error) is TypeError
    assert str(error) == "argument 'build_json': __bool__ should return bool, returned int"


@pytest.mark.parametrize(
    ("module", "type_name"),
    [
        ("numpy.core", "bool_"),
        ("numpyx", "bool"),
        ("nump", "bool"),
        ("NumPy", "bool_"),
        ("numpy", "bool8"),
        ("numpy", "bool_x"),
        ("numpy", "boo"),
        ("numpy", "Bool"),
        (b"numpy", "bool_"),
        (5, "bool"),
    ],
    ids=ascii,
)
def test_only_module_numpy_and_name_bool_or_bool_count_as_numpy(parse, module, type_name):
    calls = []
    imitation = numpy_like(type_name, __module__=module, __bool__=lambda self: calls.append(self) or True)()
    error = raised_by(lambda: parse(b"", imitation))
    assert type(error) is TypeError
    assert str(error) == f"argument 'build_json': '{type_name}' object is not an instance of 'bool'"
    assert calls == [], "the truth value of an object that is not a NumPy boolean was consulted"


def test_type_without_a_module_name_is_not_numpy(parse):
    # type() outside any module's globals leaves __module__ unset, so asking
    # for it raises; that error is discarded.
    namespace = {"__builtins__": {"type": type}}
    exec("made = type('bool_', (), {'__bool__': lambda self: True})", namespace)  # noqa: S102
    made = namespace["made"]
    assert "__module__" not in vars(made)
    error = raised_by(lambda: parse(b"", made()))
    assert type(error) is TypeError
    assert str(error) == "argument 'build_json': 'bool_' object is not an instance of 'bool'"


# --- order: binding, then body, then build_json, then parsing ----------------


def test_nothing_is_converted_before_binding_succeeds(parse):
    calls = []
    imitation = numpy_like("bool_", __bool__=lambda self: calls.append(self) or True)()
    for call in (
        lambda: parse(b"a=1", imitation, 1),
        lambda: parse(b"a=1", imitation, extra=1),
        lambda: parse(imitation),
        lambda: parse(b"a=1", imitation, build_json=imitation),
    ):
        assert type(raised_by(call)) is TypeError
    assert calls == []


def test_body_is_converted_before_build_json(parse):
    calls = []

    def truth_value(self):
        calls.append(self)
        raise ValueError("build_json was converted")

    imitation = numpy_like("bool", __bool__=truth_value)()
    error = raised_by(lambda: parse("a=1", imitation))
    assert str(error) == "argument 'body': 'str' object is not an instance of 'bytes'"
    assert calls == []
    # With a good body, build_json is asked once, before any parsing.
    assert type(raised_by(lambda: parse(BytesWithOverrides(b"a=1"), imitation))) is ValueError
    assert len(calls) == 1


@pytest.mark.parametrize("body", [b"a=1", b"", b"x[y]=1&x=2"])
def test_wrong_build_json_never_gives_results(parse, body):
    for wrong in (1, 0, None, "yes", [True]):
        assert type(raised_by(lambda: parse(body, wrong))) is TypeError
