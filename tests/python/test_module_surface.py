"""The module as Python sees it: its namespace, the function parse, the
result tuple, and the exec step run again on fresh module objects."""

import importlib.util
import inspect
import types

import pytest

import larkspur

# The docstring from its fourth line on: the first two lines give the text
# signature and the third is empty.
PARSE_DOC = (
    "Parse a urlencoded body into `(grouped, nested)`.\n"
    "\n"
    "`grouped` is `{key: [value, ...]}` (raw values) -- adopt it into a\n"
    "`QueryDict` with `dict.update`. `nested` is the html-json-forms nesting, or\n"
    "`None` when `build_json` is false."
)


# --- the imported module ----------------------------------------------------


def test_module_doc_is_the_empty_string():
    assert type(larkspur.__doc__) is str
    assert larkspur.__doc__ == ""


def test_namespace_holds_only_parse_and_all():
    assert type(larkspur.__all__) is list
    assert larkspur.__all__ == ["parse"]
    others = {name for name in vars(larkspur) if not (name.startswith("__") and name.endswith("__"))}
    assert others == {"parse"}, f"unexpected names in the module: {sorted(others - {'parse'})}"
    assert not hasattr(larkspur, "InternalFailure"), "InternalFailure must not be in the namespace"


def test_dunder_names_are_those_of_any_module_and_all():
    plain = importlib.util.module_from_spec(larkspur.__spec__)
    assert set(vars(larkspur)) == set(vars(plain)) | {"__all__", "parse"}


def test_parse_is_a_builtin_bound_to_the_module():
    parse = larkspur.parse
    assert type(parse) is types.BuiltinFunctionType
    assert parse.__self__ is larkspur, f"__self__ is {parse.__self__!r}"
    assert parse.__module__ == larkspur.__name__ == "larkspur"
    assert parse.__name__ == "parse"
    assert parse.__qualname__ == "parse"


def test_parse_signature_and_docstring():
    parse = larkspur.parse
    assert parse.__text_signature__ == "(body, build_json)"
    assert parse.__doc__ == PARSE_DOC
    assert "--" not in parse.__doc__.splitlines()
    assert not parse.__doc__.startswith("parse(")
    signature = inspect.signature(parse)
    assert list(signature.parameters) == ["body", "build_json"]
    assert all(
        parameter.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        and parameter.default is inspect.Parameter.empty
        for parameter in signature.parameters.values()
    )


# --- the result -------------------------------------------------------------


def test_empty_body_gives_empty_dict_and_none(parse):
    result = parse(b"", False)
    assert type(result) is tuple and len(result) == 2
    grouped, nested = result
    assert type(grouped) is dict and grouped == {}
    assert nested is None


def test_repeated_name_without_nesting(parse):
    result = parse(b"a=1&a=2", False)
    assert result == ({"a": ["1", "2"]}, None)
    assert type(result[0]["a"]) is list
    assert all(type(value) is str for value in result[0]["a"])


@pytest.mark.parametrize("build_json", [False, True])
def test_each_call_makes_new_objects(parse, build_json):
    first = parse(b"a=1&b=x&b=y", build_json)
    second = parse(b"a=1&b=x&b=y", build_json)
    assert first == second
    assert first is not second
    assert first[0] is not second[0]
    assert first[0]["b"] is not second[0]["b"]
    if build_json:
        assert first[1] is not second[1]
        assert first[1]["b"] is not second[1]["b"]
    # Changing one result leaves the next call's alone.
    first[0]["a"].append("changed")
    assert parse(b"a=1&b=x&b=y", build_json)[0]["a"] == ["1"]


# --- the exec step on fresh module objects ----------------------------------


def fresh_module(module_class=None):
    """A new, not yet executed module object made from the import system's record of larkspur."""
    module = importlib.util.module_from_spec(larkspur.__spec__)
    if module_class is not None:
        module.__class__ = module_class
    return module


def execute(module):
    larkspur.__spec__.loader.exec_module(module)


def test_exec_on_a_fresh_module_makes_its_own_function():
    module = fresh_module()
    assert "parse" not in vars(module)
    execute(module)
    assert module.__all__ == ["parse"]
    assert module.parse is not larkspur.parse
    assert module.parse.__self__ is module
    assert module.parse(b"k=v", True) == ({"k": ["v"]}, {"k": "v"})


def test_function_takes_the_module_name_as_it_stood_at_exec():
    module = fresh_module()
    module.__name__ = "renamed"
    execute(module)
    assert module.parse.__module__ == "renamed"


class ListSubclass(list):
    pass


@pytest.mark.parametrize(
    ("before", "after"),
    [
        (["x"], ["x", "parse"]),
        # No search for the name: a second "parse" is appended.
        (["parse"], ["parse", "parse"]),
        ([], ["parse"]),
        (ListSubclass(["y"]), ["y", "parse"]),
    ],
    ids=["other-name", "already-parse", "empty", "list-subclass"],
)
def test_exec_appends_to_an_existing_all_list(before, after):
    module = fresh_module()
    module.__all__ = before
    execute(module)
    assert module.__all__ is before, "the existing list must be kept, not replaced"
    assert type(module.__all__) is type(before)
    assert module.__all__ == after


@pytest.mark.parametrize(
    ("value", "message"),
    [
        (("a",), "'tuple' object is not an instance of 'list'"),
        ("parse", "'str' object is not an instance of 'list'"),
        ({"parse"}, "'set' object is not an instance of 'list'"),
        (None, "'None' is not an instance of 'list'"),
        (list, "'type' object is not an instance of 'list'"),
    ],
    ids=["tuple", "str", "set", "None", "type"],
)
def test_exec_refuses_an_all_that_is_not_a_list(value, message):
    module = fresh_module()
    module.__all__ = value
    with pytest.raises(TypeError) as caught:
        execute(module)
    assert type(caught.value) is TypeError
    assert str(caught.value) == message
    assert module.__all__ is value
    assert "parse" not in vars(module)


def test_exec_makes_all_when_reading_it_raises_an_attribute_error_subclass():
    class Missing(AttributeError):
        pass

    class Module(types.ModuleType):
        @property
        def __all__(self):
            if "_stored_all" in vars(self):
                return vars(self)["_stored_all"]
            raise Missing("__all__")

        @__all__.setter
        def __all__(self, value):
            vars(self)["_stored_all"] = value

    module = fresh_module(Module)
    execute(module)
    assert vars(module)["_stored_all"] == ["parse"]
    assert type(vars(module)["_stored_all"]) is list


def test_exec_passes_on_another_error_from_reading_all():
    class Module(types.ModuleType):
        @property
        def __all__(self):
            raise LookupError("no __all__ here")

    module = fresh_module(Module)
    with pytest.raises(LookupError, match="^no __all__ here$"):
        execute(module)
    assert "parse" not in vars(module)


def test_exec_appends_the_name_before_setting_the_attribute():
    class Module(types.ModuleType):
        def __setattr__(self, name, value):
            if name == "parse":
                raise KeyError("refused")
            super().__setattr__(name, value)

    module = fresh_module(Module)
    with pytest.raises(KeyError, match="refused"):
        execute(module)
    assert module.__all__ == ["parse"]
    assert "parse" not in vars(module)


def test_exec_fails_on_a_module_without_a_name():
    module = fresh_module()
    del module.__name__
    with pytest.raises(SystemError):
        execute(module)
    assert "parse" not in vars(module)
