"""Generated urlencoded bodies for the differential of the framework
integrations against each framework's own parser, and the rules by which a
framework's parser differs from larkspur by design.

Every body is made from a fixed seed. Its names and values are runs of
atoms: plain text, '+', escapes of every kind (good, malformed, of NUL, of a
byte-order mark, of ill-formed UTF-8), raw UTF-8 and, in some bodies, raw
bytes that are not UTF-8; its pieces repeat names and include empty pieces,
pieces without '=' and pieces with several."""

import random
import re
from urllib.parse import unquote_to_bytes

PLAIN = [b"a", b"b", b"key", b"1", b"x[y]", b"[0]", b"[]", b"[", b"]", b";", b"-._*"]
PLUS = [b"+", b"%2B", b"%20", b"+%2b+"]
ESCAPES = [b"%41", b"%c3%a9", b"%C3%A9", b"%E2%82%AC", b"%F0%9F%98%80", b"%26", b"%3D", b"%25"]
BAD_ESCAPES = [b"%zz", b"%4", b"%", b"%%41", b"%2541", b"%G1", b"%4g"]
NUL_AND_BOM = [b"%00", b"\x00", b"%EF%BB%BF", b"\xef\xbb\xbf", b"\t", b"%0D%0A"]
ESCAPED_ILL_FORMED = [b"%E2%82", b"%FF", b"%C0%80", b"%ED%A0%80", b"%F4%90%80%80", b"%C3"]
RAW_UTF8 = ["é".encode(), "€".encode(), "😀".encode(), "Zoë".encode()]
RAW_NOT_UTF8 = [b"\xff", b"\xc3", b"\xe9", b"\x80"]

SEED = 0x36F0


def generated_bodies(count=400, seed=SEED):
    """count bodies, the same on every run."""
    rng = random.Random(seed)
    bodies = []
    for _ in range(count):
        atoms = PLAIN + PLUS + ESCAPES + BAD_ESCAPES + NUL_AND_BOM
        for extra, chance in ((ESCAPED_ILL_FORMED, 0.4), (RAW_UTF8, 0.4), (RAW_NOT_UTF8, 0.25)):
            if rng.random() < chance:
                atoms = atoms + extra
        names = [b"".join(rng.choices(atoms, k=rng.randint(0, 3))) for _ in range(rng.randint(1, 4))]
        pieces = []
        for _ in range(rng.randint(1, 8)):
            shape = rng.random()
            name = rng.choice(names)
            value = b"".join(rng.choices(atoms, k=rng.randint(0, 4)))
            if shape < 0.1:
                pieces.append(b"")
            elif shape < 0.2:
                pieces.append(name)
            elif shape < 0.25:
                pieces.append(name + b"=" + value + b"=" + value)
            else:
                pieces.append(name + b"=" + value)
        bodies.append(b"&".join(pieces))
    return bodies


def is_utf8(data):
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return True


def _texts(body):
    """The percent-decoded bytes of every name and value, '+' as a space."""
    for piece in body.split(b"&"):
        if piece:
            for text in piece.split(b"=", 1):
                yield unquote_to_bytes(text.replace(b"+", b" "))


# Why each framework's own parser gives a different form for a body, or None
# when it gives the same one.


def django_difference(body):
    # Django decodes a body that is not UTF-8 as ISO-8859-1 as a whole.
    return None if is_utf8(body) else "raw bytes not UTF-8: Django decodes the body as Latin-1"


def werkzeug_difference(body):
    # werkzeug gives an empty form for a body that is not UTF-8, and keeps the
    # escapes of an escaped sequence that is not UTF-8 as they were sent.
    if not is_utf8(body):
        return "raw bytes not UTF-8: werkzeug gives an empty form"
    if not all(is_utf8(text) for text in _texts(body)):
        return "escaped bytes not UTF-8: werkzeug keeps the escape text"
    return None


_NON_ASCII = re.compile(rb"[\x80-\xff]")


def starlette_difference(body):
    # Starlette decodes the raw bytes as Latin-1 before the escapes, so every
    # raw non-ASCII byte (good UTF-8 too) becomes its own character.
    return "raw non-ASCII bytes: Starlette decodes them as Latin-1" if _NON_ASCII.search(body) else None


def grouped_order(items):
    """Starlette's multi_items in arrival order, regrouped as larkspur groups
    them: each name's values together, at the name's first appearance."""
    first = {}
    for name, _ in items:
        first.setdefault(name, len(first))
    return sorted(items, key=lambda item: first[item[0]])
