"""Reading urlencoded bodies into pairs: separators, plus signs, percent
escapes and UTF-8 with replacement, checked against a plain Python model of
the WHATWG URL Standard's application/x-www-form-urlencoded parser."""

import pathlib
import sys
import urllib.parse

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import larkspur

# --- the model -------------------------------------------------------------

HEX_DIGITS = b"0123456789abcdefABCDEF"


def model_decode(raw: bytes) -> str:
    """Plus signs to spaces, then percent escapes, then UTF-8 with U+FFFD
    for each maximal subpart (CPython's "replace" handler does exactly that,
    which the table below confirms)."""
    raw = raw.replace(b"+", b" ")
    out = bytearray()
    i = 0
    while i < len(raw):
        if (
            raw[i] == ord("%")
            and len(raw) - i >= 3
            and raw[i + 1] in HEX_DIGITS
            and raw[i + 2] in HEX_DIGITS
        ):
            out.append(int(raw[i + 1 : i + 3], 16))
            i += 3
        else:
            out.append(raw[i])
            i += 1
    return out.decode("utf-8", "replace")


def model_pairs(body: bytes) -> list[tuple[str, str]]:
    pairs = []
    for piece in body.split(b"&"):
        if not piece:
            continue
        name, _, value = piece.partition(b"=")
        pairs.append((model_decode(name), model_decode(value)))
    return pairs


def grouped_items(pairs) -> list[tuple[str, list[str]]]:
    grouped: dict[str, list[str]] = {}
    for name, value in pairs:
        grouped.setdefault(name, []).append(value)
    return list(grouped.items())


def native_items(body: bytes) -> list[tuple[str, list[str]]]:
    grouped, nested = larkspur.parse(body, False)
    assert nested is None
    return list(grouped.items())


# --- the table ---------------------------------------------------------------

R = "\ufffd"

# The cases the C++ tests read too (tests/cpp/decode_form_text_test.cpp).
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "data"))
from decoding_cases import read_cases  # noqa: E402

PAIRS = [
    (body, list(zip(texts[::2], texts[1::2], strict=True))) for body, texts in read_cases("body")
]
TEXTS = [(raw, text) for raw, (text,) in read_cases("text")]


@pytest.mark.parametrize("body, pairs", PAIRS, ids=[repr(body) for body, _ in PAIRS])
def test_pairs_table_native(body, pairs):
    assert native_items(body) == grouped_items(pairs)


# The model is the oracle of the property tests below, so it must pass the
# same table, UTF-8 replacement rows included.
@pytest.mark.parametrize("body, pairs", PAIRS, ids=[repr(body) for body, _ in PAIRS])
def test_pairs_table_model(body, pairs):
    assert model_pairs(body) == pairs


# A text decodes the same as a value and as a name, whose decoding differs
# (a name may resume the one before it), and as the model decodes it.
@pytest.mark.parametrize("raw, text", TEXTS, ids=[repr(raw) for raw, _ in TEXTS])
def test_texts_table(raw, text):
    assert b"&" not in raw and b"=" not in raw
    assert native_items(b"x=" + raw) == [("x", [text])]
    assert native_items(raw + b"=x") == [(text, ["x"])]
    assert model_decode(raw) == text


@pytest.mark.parametrize(
    "unit, decoded_unit",
    [
        (b"x", "x"),
        (b"ab+%41\xc3\xa9;%zz", "ab Aé;%zz"),
        (b"\xff%", R + "%"),
    ],
)
def test_megabytes_without_separators_are_one_name(unit, decoded_unit):
    repeats = 5_000_000 // len(unit)
    grouped, _ = larkspur.parse(unit * repeats, False)
    assert list(grouped) == [decoded_unit * repeats]
    assert grouped[decoded_unit * repeats] == [""]


# --- property tests ----------------------------------------------------------

# Pieces that make escapes, separators and UTF-8 sequences meet in every way.
RICH_PIECES = [
    b"%", b"+", b"&", b"=", b"0", b"4", b"9", b"a", b"F", b"f", b"G", b"x", b"\x00", b" ",
    b"%2", b"%2B", b"%25", b"%3D", b"%26", b"%41", b"%C3", b"%A9", b"%E2", b"%82", b"%AC",
    b"%F0", b"%9F", b"%ED", b"%A0", b"%FF", b"%80", b"%c0", b"%ef", b"%bb", b"%bf",
    b"\xc3", b"\xa9", b"\xe2", b"\x82", b"\xac", b"\xf0", b"\x9f", b"\x98", b"\xed",
    b"\xa0", b"\x80", b"\xbf", b"\xc0", b"\xf4", b"\x90", b"\xf5", b"\xff",
]  # fmt: skip
rich_bodies = st.lists(st.sampled_from(RICH_PIECES), max_size=60).map(b"".join)


@settings(max_examples=400)
@given(st.binary(max_size=200))
def test_arbitrary_bytes_match_the_model(body):
    assert native_items(body) == grouped_items(model_pairs(body))


@settings(max_examples=1000)
@given(rich_bodies)
def test_bodies_rich_in_escapes_match_the_model(body):
    assert native_items(body) == grouped_items(model_pairs(body))


def escape_high_bytes(body: bytes) -> str:
    """The body as ASCII, bytes 0x80 and above written as escapes: the same
    byte stream for the percent and UTF-8 steps, which urllib needs because
    it reads raw non-ASCII characters as characters, not bytes."""
    return "".join(chr(b) if b < 0x80 else f"%{b:02X}" for b in body)


# An independent implementation of the same rules: urllib.parse.parse_qsl
# with blank values kept splits on '&' alone, skips empty pieces, splits at
# the first '=', turns '+' into spaces and unquotes with replacement.
@settings(max_examples=400)
@given(st.one_of(st.binary(max_size=200), rich_bodies))
def test_bodies_match_urllib_parse_qsl(body):
    pairs = urllib.parse.parse_qsl(
        escape_high_bytes(body), keep_blank_values=True, encoding="utf-8", errors="replace"
    )
    assert native_items(body) == grouped_items(pairs)
