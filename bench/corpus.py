"""The benchmark corpus: urlencoded bodies shaped like the ones browsers send.

Every body is made from a fixed seed, so two runs write the same bytes. The
text is encoded by the WHATWG URL Standard's application/x-www-form-urlencoded
serializer, as a browser encodes a submitted form: a space becomes '+', the
bytes of * - . _ and ASCII letters and digits stay, every other byte of the
UTF-8 encoding becomes %XX with upper-case hex digits. Textarea line breaks
are sent as CR LF.

    python3 bench/corpus.py OUTPUT_DIR

writes one file NAME.form per body and manifest.tsv (name, bytes, fields,
sha256, description), in the order in which the benchmarks report them.
"""

from __future__ import annotations

import base64
import hashlib
import pathlib
import random
import sys
from collections.abc import Callable, Iterable

SEED = 0x1A4C5F0
# --- the encoder ------------------------------------------------------------

_KEPT = frozenset(b"*-._0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")
_BYTE_TEXT = tuple(
    "+" if byte == 0x20 else chr(byte) if byte in _KEPT else f"%{byte:02X}" for byte in range(256)
)


def form_encode(text: str) -> str:
    """One name or value as the urlencoded serializer writes it."""
    return "".join([_BYTE_TEXT[byte] for byte in text.encode("utf-8")])


def form_body(fields: Iterable[tuple[str, str]]) -> bytes:
    return "&".join(f"{form_encode(name)}={form_encode(value)}" for name, value in fields).encode(
        "ascii"
    )


# --- vocabulary ------------------------------------------------------------

FIRST_NAMES = [
    "Ann", "Jonas", "Zoë", "Mateo", "Chloé", "Łukasz", "Søren", "Priya", "Ngozi", "Hiro",
    "Émile", "Ines", "Björn", "Ana", "Kateřina", "Omar", "Leilani", "Tomás", "Yuki", "Fatima",
]
LAST_NAMES = [
    "Smith", "Müller", "García", "O'Brien", "Nguyễn", "Kowalski", "Dubois", "Rossi",
    "Johansson", "Novák", "Okafor", "Tanaka", "Fernández", "van der Berg", "Ó Súilleabháin",
]
STREETS = ["Main St", "Rue de la Paix", "Königstraße", "Calle Mayor", "Elm Avenue", "Baker Street"]
CITIES = ["Springfield", "Lyon", "München", "Sevilla", "Kraków", "Portland", "Göteborg", "Osaka"]
COUNTRIES = ["US", "FR", "DE", "ES", "PL", "SE", "JP", "GB", "NL", "IT"]
PRODUCT_WORDS = [
    "Steel", "Blue", "Widget", "Organic", "Cotton", "T-Shirt", "Deluxe", "Mug", "Ceramic",
    "Wireless", "Mouse", "Notebook", "A5", "Dotted", "Bamboo", "Cutting", "Board", "USB-C",
    "Cable", "2m", "Lamp", "Desk", "Oak", "Walnut", "Pro", "Mini", "Set", "of", "3", "Green",
    "Tea", "Sencha", "Wool", "Socks", "(pair)", "Backpack", "20L", "Glass", "Bottle", "Linen",
]
WORDS = (
    "the a of and to in is it that was for on are with as his they at be this from have or "
    "one had by word but not what all were we when your can said there use an each which she "
    "do how their if will up other about out many then them these so some her would make like "
    "him into time has look two more write go see number no way could people my than first "
    "water been call who oil its now find long down day did get come made may part over new "
    "sound take only little work know place year live me back give most very after thing our "
    "just name good sentence man think say great where help through much before line right "
    "too mean old any same tell boy follow came want show also around form three small set "
    "put end does another well large must big even such because turn here why ask went men "
    "read need land different home us move try kind hand picture again change off play spell "
    "air away animal house point page letter mother answer found study still learn should "
    "delivery order parcel refund invoice warranty colour size fits arrived quickly café "
    "naïve résumé"
).split()
PUNCTUATION = [",", ",", ".", ";", ":", "?", "!", " -", " (see above)", "'s", " \"quoted\"", " & co"]
INTERESTS = ["music", "hiking", "cooking", "photography", "chess", "cycling", "gardening", "film"]


def random_token(rng: random.Random, length: int) -> str:
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
    return "".join(rng.choice(alphabet) for _ in range(length))


def random_password(rng: random.Random) -> str:
    alphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!@#$%^&*()-_=+[]{};:,.?/~ "
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(12, 18)))


def person(rng: random.Random) -> tuple[str, str]:
    return rng.choice(FIRST_NAMES), rng.choice(LAST_NAMES)


def email(rng: random.Random, first: str, last: str) -> str:
    local = f"{first}.{last}".lower().replace(" ", "").replace("'", "")
    local = local.encode("ascii", "ignore").decode() or "user"
    return f"{local}+{rng.randint(1, 99)}@{rng.choice(['example.com', 'mail.example.org', 'post.example.net'])}"


def sentence(rng: random.Random, words: int, vocabulary: list[str] = WORDS) -> str:
    picked = [rng.choice(vocabulary) for _ in range(words)]
    picked[0] = picked[0].capitalize()
    text = " ".join(picked)
    if rng.random() < 0.4:
        cut = rng.randint(1, words - 1)
        text = " ".join(picked[:cut]) + rng.choice(PUNCTUATION) + " " + " ".join(picked[cut:])
    return text + rng.choice([".", ".", ".", "!", "?"])


def product_name(rng: random.Random) -> str:
    return " ".join(rng.choice(PRODUCT_WORDS) for _ in range(rng.randint(2, 4)))


def price(rng: random.Random) -> str:
    return f"{rng.randint(1, 499)}.{rng.randint(0, 99):02d}"


# --- the bodies -------------------------------------------------------------


def login(rng: random.Random) -> bytes:
    first, last = person(rng)
    return form_body([
        ("csrf_token", random_token(rng, 32)),
        ("email", email(rng, first, last)),
        ("password", random_password(rng)),
        ("remember", "on"),
        ("next", "/account/orders?page=2"),
    ])


def signup(rng: random.Random) -> bytes:
    first, last = person(rng)
    password = random_password(rng)
    fields = [
        ("csrfmiddlewaretoken", random_token(rng, 64)),
        ("first_name", first),
        ("last_name", last),
        ("email", email(rng, first, last)),
        ("password1", password),
        ("password2", password),
        ("birth_day", str(rng.randint(1, 28))),
        ("birth_month", str(rng.randint(1, 12))),
        ("birth_year", str(rng.randint(1950, 2006))),
        ("phone", f"+{rng.randint(1, 49)} {rng.randint(100, 999)} {rng.randint(1000000, 9999999)}"),
        ("address", f"{rng.randint(1, 200)} {rng.choice(STREETS)}"),
        ("city", rng.choice(CITIES)),
        ("postcode", f"{rng.randint(10000, 99999)}"),
        ("country", rng.choice(COUNTRIES)),
        ("timezone", "Europe/Berlin"),
    ]
    fields += [("interests", interest) for interest in rng.sample(INTERESTS, 4)]
    fields += [("newsletter", topic) for topic in ["weekly", "offers", "events"]]
    fields += [("languages", language) for language in ["en", "de", "fr"]]
    fields += [
        ("bio", " ".join(sentence(rng, rng.randint(8, 14)) for _ in range(3))),
        ("referral", ""),
        ("terms", "on"),
        ("g-recaptcha-response", random_token(rng, 230)),
    ]
    return form_body(fields)


def address_fields(rng: random.Random, prefix: str) -> list[tuple[str, str]]:
    first, last = person(rng)
    return [
        (f"{prefix}[first_name]", first),
        (f"{prefix}[last_name]", last),
        (f"{prefix}[company]", rng.choice(["", "ACME GmbH", "Dupont & Fils", ""])),
        (f"{prefix}[address][line1]", f"{rng.randint(1, 200)} {rng.choice(STREETS)}"),
        (f"{prefix}[address][line2]", rng.choice(["", f"Apt {rng.randint(1, 40)}", "c/o Reception"])),
        (f"{prefix}[address][city]", rng.choice(CITIES)),
        (f"{prefix}[address][region]", rng.choice(["", "Bayern", "Île-de-France", "Oregon"])),
        (f"{prefix}[address][postal_code]", f"{rng.randint(10000, 99999)}"),
        (f"{prefix}[address][country]", rng.choice(COUNTRIES)),
        (f"{prefix}[email]", email(rng, first, last)),
        (f"{prefix}[phone]", f"+{rng.randint(1, 49)} {rng.randint(100, 999)} {rng.randint(100000, 999999)}"),
    ]


def checkout(rng: random.Random) -> bytes:
    fields = [("csrfmiddlewaretoken", random_token(rng, 64)), ("cart_id", random_token(rng, 24))]
    fields += address_fields(rng, "billing")
    fields += [("shipping[same_as_billing]", "0")]
    fields += address_fields(rng, "shipping")
    fields += [
        ("shipping[method]", rng.choice(["standard", "express", "pickup"])),
        ("payment[method]", "card"),
        ("payment[card][holder]", " ".join(person(rng))),
        ("payment[card][token]", "tok_" + random_token(rng, 28)),
        ("payment[card][brand]", "visa"),
        ("payment[card][last4]", f"{rng.randint(0, 9999):04d}"),
    ]
    for index in range(8):
        fields += [
            (f"items[{index}][sku]", f"SKU-{rng.randint(10000, 99999)}-{rng.choice('ABCDEFG')}"),
            (f"items[{index}][name]", product_name(rng)),
            (f"items[{index}][qty]", str(rng.randint(1, 5))),
            (f"items[{index}][price]", price(rng)),
            (f"items[{index}][options][colour]", rng.choice(["red", "blue", "black", "natural"])),
            (f"items[{index}][options][size]", rng.choice(["S", "M", "L", "XL", "one size"])),
        ]
    fields += [
        ("coupon", rng.choice(["", "SPRING-15", "WELCOME10"])),
        ("gift[wrap]", "1"),
        ("gift[message]", sentence(rng, 12)),
        ("notes", sentence(rng, 16)),
        ("accept_terms", "on"),
    ]
    return form_body(fields)


def item_table(target_bytes: int) -> Callable[[random.Random], bytes]:
    def make(rng: random.Random) -> bytes:
        pieces = [form_body([("csrfmiddlewaretoken", random_token(rng, 64))])]
        size = len(pieces[0])
        index = 0
        while size < target_bytes:
            row = form_body([
                (f"items[{index}][name]", product_name(rng)),
                (f"items[{index}][qty]", str(rng.randint(1, 250))),
                (f"items[{index}][price]", price(rng)),
            ])
            pieces.append(row)
            size += len(row) + 1
            index += 1
        return b"&".join(pieces)

    return make


SCRIPT_TEXTS = {
    "latin": [
        "Crème brûlée à la française, s'il vous plaît",
        "Die Größe passt, aber die Farbe ist dunkler als erwartet",
        "Zażółć gęślą jaźń — dostawa w piątek",
        "Tiếng Việt có dấu: giao hàng nhanh, đóng gói cẩn thận",
        "¿Dónde está mi pedido? Llegó el miércoles, ¡gracias!",
        "Smørrebrød og æblekage på fødselsdagen",
    ],
    "cyrillic": [
        "Привет! Доставка была быстрой, всё пришло целым",
        "Размер подошёл, но цвет немного темнее, чем на фото",
        "Дякую за швидку відповідь, замовлення отримала",
        "Здравейте, кога ще пристигне пратката?",
    ],
    "greek": [
        "Καλημέρα, η παραγγελία έφτασε χθες το απόγευμα",
        "Το μέγεθος είναι σωστό, ευχαριστώ πολύ",
        "Πότε θα γίνει η επιστροφή χρημάτων;",
    ],
    "cjk": [
        "你好，包裹已经收到，质量很好，谢谢！",
        "ご注文ありがとうございます。発送は明日の予定です。",
        "배송이 빨라서 좋았어요. 다음에도 주문할게요.",
        "請問可以開發票嗎？公司抬頭如下。",
        "サイズはちょうど良かったです。色も写真通り。",
    ],
    "arabic": [
        "شكرا جزيلا، وصل الطلب في الوقت المحدد",
        "هل يمكن تغيير عنوان الشحن قبل الإرسال؟",
        "المقاس مناسب واللون جميل جدا",
    ],
    "emoji": [
        "Love it 😍👍 would buy again 🎉",
        "Arrived safe 📦✅ thanks 🙏🏽",
        "Family pack 👨‍👩‍👧‍👦 and flags 🇩🇪🇯🇵 ❤️",
        "🚀🔥💯",
    ],
}
SCRIPT_NAMES = {
    "latin": ["commentaire", "größe_notiz", "uwagi"],
    "cyrillic": ["комментарий", "отзыв"],
    "greek": ["σχόλιο"],
    "cjk": ["备注", "コメント", "메모"],
    "arabic": ["ملاحظات"],
    "emoji": ["reaction"],
}


def scripts(rng: random.Random) -> bytes:
    fields = [("csrfmiddlewaretoken", random_token(rng, 64))]
    size = 0
    index = 0
    kinds = list(SCRIPT_TEXTS)
    while size < 20_000:
        kind = kinds[index % len(kinds)]
        name = rng.choice(SCRIPT_NAMES[kind] + [f"review[{index}][{kind}]"])
        text = " ".join(rng.choice(SCRIPT_TEXTS[kind]) for _ in range(rng.randint(1, 3)))
        fields.append((name, text))
        size += len(form_encode(name)) + len(form_encode(text)) + 2
        index += 1
    return form_body(fields)


def textarea(rng: random.Random) -> bytes:
    paragraphs = []
    size = 0
    while size < 1_000_000:
        paragraph = " ".join(sentence(rng, rng.randint(6, 22)) for _ in range(rng.randint(2, 7)))
        paragraphs.append(paragraph)
        size += len(form_encode(paragraph)) + 12
    return form_body([
        ("csrfmiddlewaretoken", random_token(rng, 64)),
        ("title", sentence(rng, 7)),
        ("body", "\r\n\r\n".join(paragraphs)),
        ("submit", "Publish"),
    ])


ASCII_WORDS = [word for word in WORDS if word.isascii()]


def ascii_textarea(rng: random.Random) -> bytes:
    """As textarea, with English words only: every escape an ASCII byte
    (punctuation, CR LF), so that the decoded text needs no UTF-8 check and
    the floor no UTF-8 decoding."""
    paragraphs = []
    size = 0
    while size < 1_000_000:
        paragraph = " ".join(sentence(rng, rng.randint(6, 22), ASCII_WORDS)
                             for _ in range(rng.randint(2, 7)))
        paragraphs.append(paragraph)
        size += len(form_encode(paragraph)) + 12
    return form_body([
        ("csrfmiddlewaretoken", random_token(rng, 64)),
        ("title", sentence(rng, 7, ASCII_WORDS)),
        ("body", "\r\n\r\n".join(paragraphs)),
        ("submit", "Publish"),
    ])


def base64url_value(rng: random.Random) -> bytes:
    """One 1 MB value with nothing to decode: a file sent as base64url."""
    data = base64.urlsafe_b64encode(rng.randbytes(750_000)).decode("ascii").rstrip("=")
    return form_body([("name", "upload.bin"), ("data", data)])


def repeated_name(rng: random.Random) -> bytes:
    return form_body([("selected", str(rng.randint(1, 10_000_000))) for _ in range(50_000)])


def distinct_names(rng: random.Random) -> bytes:
    sections = ["display", "privacy", "notify", "editor", "sync", "audio", "keys", "locale"]
    fields = []
    for index in range(50_000):
        name = f"{sections[index % len(sections)]}_{index:05d}"
        value = rng.choice(["on", "off", "", str(rng.randint(0, 999)), rng.choice(WORDS)])
        fields.append((name, value))
    return form_body(fields)


# (name, description, maker), in report order.
BODIES: list[tuple[str, str, Callable[[random.Random], bytes]]] = [
    ("login", "login form", login),
    ("signup", "sign-up form, multi-valued fields", signup),
    ("checkout", "checkout form, bracketed names", checkout),
    ("table_75k", "items[i][name|qty|price] table, ~75 KB", item_table(75_000)),
    ("table_1m6", "items[i][name|qty|price] table, ~1.6 MB", item_table(1_600_000)),
    ("scripts_20k", "text in several scripts, ~20 KB", scripts),
    ("textarea_1m", "one ~1 MB textarea value", textarea),
    ("repeated_50k", "one name repeated 50,000 times", repeated_name),
    ("distinct_50k", "50,000 distinct flat names", distinct_names),
    ("textarea_ascii_1m", "one ~1 MB textarea value, English only (ASCII)", ascii_textarea),
    ("base64url_1m", "one ~1 MB value with nothing to decode (base64url)", base64url_value),
]


def generate() -> list[tuple[str, str, bytes]]:
    """Every body as (name, description, bytes), each from its own seed."""
    made = []
    for position, (name, description, maker) in enumerate(BODIES):
        made.append((name, description, maker(random.Random(SEED + position))))
    return made


def field_count(body: bytes) -> int:
    return sum(1 for piece in body.split(b"&") if piece)


def write(directory: pathlib.Path) -> None:
    directory.mkdir(parents=True, exist_ok=True)
    lines = []
    for name, description, body in generate():
        (directory / f"{name}.form").write_bytes(body)
        digest = hashlib.sha256(body).hexdigest()
        lines.append(f"{name}\t{len(body)}\t{field_count(body)}\t{digest}\t{description}\n")
    (directory / "manifest.tsv").write_text("".join(lines), encoding="utf-8")


def load(directory: pathlib.Path) -> list[tuple[str, str, bytes]]:
    """The bodies that `write` left in `directory`, in manifest order."""
    bodies = []
    for line in (directory / "manifest.tsv").read_text(encoding="utf-8").splitlines():
        name, _size, _fields, digest, description = line.split("\t")
        body = (directory / f"{name}.form").read_bytes()
        if hashlib.sha256(body).hexdigest() != digest:
            raise SystemExit(f"{directory / name}.form does not match its manifest entry")
        bodies.append((name, description, body))
    return bodies


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit("usage: corpus.py OUTPUT_DIR")
    write(pathlib.Path(sys.argv[1]))
