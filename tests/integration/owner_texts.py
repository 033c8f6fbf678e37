"""The owner's own words on the page, held apart from the code that writes
them, so that changing one is a decision someone makes on purpose.

SINGLE texts are the same in every language and must appear, byte for byte,
on all three pages; PER_LANGUAGE texts belong to one language each. Texts are
given as a reader sees them (the test escapes them as the page writes them);
ATTRIBUTES are (element id or class, attribute, value) on every page. The
figures' own texts, which need a statistics file, are held by
test_figures.py.

MENDED lists the few texts that the page deliberately words otherwise: the
owner's wording was a plain mistranslation. Each entry is (language, owner's
text, the page's text); the page must carry the second and not the first.
"""

VERSION = "0.10.0"
NAME = "Nadir Velmora"

SINGLE = [
    # boot overlay, masthead, audio button
    f"velmora-quorix-srv · cold boot · {VERSION}", "skip ▸", "render · live", "[ SOUND OFF ]",
    "▶", "HEAR FOUNDER", "0:07", "[LIVE]",
    # the portrait's data panel: keys, and the values that are ours but single
    "subject", "discipline", "alma_mater", "company", "base", "languages", "status", "render", "build",
    "ar · fr · en", "ACTIVE · ", "μs · native binary", f"velmora-srv/{VERSION}",
    "NADIR VELMORA", "software engineering", "UNST · Algiers · 2014", "Quorix Systems SARL", "Algiers · DZ",
    # hero meta: the two single items
    "EST.", "D-U-N-S",
    # section numbers and card numbers
    "N° 01", "N° 02", "N° 03", "N° 04", "N° 05", "N° 06", "N° 07", "N° 08",
    "N° 01 · Flagship", "N° 02 · Flagship", "N° 09 · Open source", "N° 10 · Open source",
    " — screenshot",
    # press wall dates and places
    "🇩🇿 Algiers · 2019", "🇩🇿 Oran · 2023", "🇩🇿 Ghardaïa · 2022", "🇫🇷 Paris · 2024", "🇹🇳 Tunis · 2024",
    "🇫🇷 Lyon · 2022", "🇳🇴 Oslo · 2025",
    # quotations, television, download, footer
    f"— {NAME}", "Nadir Velmora on Zellige TV, 2024", "Maghreb Innovation Award 2024 ceremony",
    f"velmora-quorix-srv · v{VERSION} · ~8.8 MB · AGPL-3.0",
    "Quorix Systems SARL · RC 16/00-4821937B19 · NIF 001916048219370 · Algiers",
    "security.txt", "llms.txt", "entity", "sitemap", " — AGPL-3.0 ⚡", "نذير فيلمورا",
]

ATTRIBUTES = [
    ("hear-founder", "aria-label", "Hear founder voice intro"),
    ("rec-vid", "aria-label", "Recognition video"),
    ("tv-vid", "aria-label", "Zellige TV interview excerpt"),
]

PER_LANGUAGE = {
    "en": [
        "Engineering the digital future", "N° 01 · 2026 · DZ",
        "By the numbers", "Per-request render",
        "The founder", "The portfolio", "Television & media", "Public record", "Recognition & media library",
        "Chronology", "Writing", "Download the binary",
        "Watch on YouTube", "Linux x86-64 binary", "View source on GitHub", "N° 09 · Contact", "Rendered in",
    ],
    "fr": [
        "Architecte de l'avenir numérique", "N° 01 · 2026 · DZ",
        "En chiffres", "Rendu par requête",
        "Le fondateur", "Le portefeuille", "Télévision & médias", "Dossier public", "Reconnaissance & médiathèque",
        "Chronologie", "Écrits", "Télécharger le binaire",
        "Voir sur YouTube", "Binaire Linux x86-64", "Voir la source sur GitHub", "N° 09 · Contact", "Rendu en",
    ],
    "ar": [
        "مهندس المستقبل الرقمي", "العدد 01 · 2026 · DZ",
        "بالأرقام", "تَوليد لكلّ طلب",
        "المؤسس", "التلفزيون والإعلام", "السجلّ العام", "التكريم والمكتبة الإعلاميّة",
        "التسلسل الزمني", "كتابات",
        "شاهد على YouTube", "اطّلع على المصدر", "N° 09 · للتواصل", "تمّ التوليد في",
    ],
}

MENDED = [
    # the portfolio as a wallet
    ("ar", "المحفظة", "الأعمال"),
    # English words in Arabic labels
    ("ar", "حمّل الـbinary", "حمّل الملفّ التنفيذي"),
    ("ar", "Binary Linux x86-64", "ملفّ تنفيذي لـ Linux x86-64"),
]
