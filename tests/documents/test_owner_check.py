"""The leftover check of scripts/check-owner judged on small served texts, and
the facts file against the fictional first owner it starts from."""
import importlib.machinery
import importlib.util
import json
import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
_loader = importlib.machinery.SourceFileLoader("check_owner", str(ROOT / "scripts" / "check-owner"))
_found = importlib.util.spec_from_loader("check_owner", _loader)
check_owner = importlib.util.module_from_spec(_found)
_loader.exec_module(check_owner)

OLD = {"person.name": "Nadir Velmora", "contact.phone": "+44 20 7946 0718", "person.initial": "N",
       "company.registration": "A&B 16", "links.code": "https://git.example/nadir",
       "address.city": "Algiers", "address.city_french": "Alger", "address.time_zone": "Africa/Algiers"}
NEW = {"person.name": "Idris Tellarine", "contact.phone": "+44 20 7946 0953", "person.initial": "I",
       "company.registration": "C&D 17", "links.code": "https://git.example/nadir-idris",
       "address.city": "Oran", "address.city_french": "Oran", "address.time_zone": "Africa/Algiers"}


def faults(served, templates=None, old=OLD, new=NEW):
    return check_owner.check(old, new, served, templates or {})


@pytest.mark.parametrize("text, found", [
    ("Idris Tellarine · +44 20 7946 0953", []),
    ("Idris Tellarine · +44 20 7946 0718", ["contact.phone"]),
    ("by Nadir Velmora", ["person.name"]),
    # Written as the page, JSON and XML write it.
    ("A&amp;B 16", ["company.registration"]),
    ('{"x": "A&B 16"}', ["company.registration"]),
    # Too short to tell from ordinary text, and a value inside a new fact.
    ("N", []),
    ("https://git.example/nadir-idris", []),
    # The old city inside the kept time zone is the new fact, not a leftover;
    # elsewhere in the same text it is one. A word that starts with it is not.
    ("timeZone: 'Africa/Algiers'", []),
    ("timeZone: 'Africa/Algiers' · based in Algiers", ["address.city"]),
    ("Algérie, Algeria, algérien", []),
    ("d'Alger", ["address.city_french"]),
])
def test_a_first_owner_fact_left_in_a_document_is_a_fault(text, found):
    got = faults({"/llms.txt [h1]": text})
    assert [f.split("first owner's ")[1].split()[0] for f in got] == found


def test_a_fact_kept_on_purpose_is_no_leftover():
    same = dict(NEW, **{"contact.phone": OLD["contact.phone"]})
    assert faults({"/llms.txt [h1]": "+44 20 7946 0718"}, new=same) == []


def test_a_document_lacking_a_fact_its_template_names_is_a_fault():
    templates = {"/llms.txt": ["contact.phone", "person.name"]}
    assert faults({"/llms.txt [h2]": "Idris Tellarine"}, templates) == [
        "/llms.txt [h2]: lacks contact.phone '+44 20 7946 0953' (its template names it)"]


def test_the_page_must_carry_the_facts_and_the_structured_data():
    new = {k: f"value of {k}" for k in check_owner.PAGE_FACTS + list(check_owner.PAGE_CITY.values())}
    new.update({"contact.phone_hyphens": "+44-1", "origins.site": "https://o.example"})
    person = {"@type": "Person", "name": new["person.name"], "givenName": new["person.given_name"],
              "familyName": new["person.family_name"], "email": new["contact.email"], "telephone": "+44-1",
              "url": "https://o.example/",
              "worksFor": {"identifier": "RC " + new["company.registration"], "taxID": new["company.tax_id"],
                           "duns": new["company.duns"], "name": new["company.name"],
                           "legalName": new["company.legal_name"], "url": new["origins.company"]}}
    page = " ".join(new.values())
    script = f'<script type="application/ld+json">{json.dumps(person)}</script>'
    assert faults({"/?lang=ar [h1]": page + script}, old={}, new=new) == []
    person["telephone"] = "+44-2"
    person["worksFor"]["legalName"] = "Old Company SARL"
    wrong = faults({"/?lang=ar [h1]": page.replace(new["links.talks_label"], "") +
                    f'<script type="application/ld+json">{json.dumps(person)}</script>'}, old={}, new=new)
    assert wrong == ["/?lang=ar [h1]: the page lacks links.talks_label 'value of links.talks_label'",
                     "/?lang=ar [h1]: structured data Person.telephone is '+44-2', not '+44-1'",
                     "/?lang=ar [h1]: structured data worksFor.legalName is 'Old Company SARL', "
                     "not 'value of company.legal_name'"]


def test_the_facts_file_is_the_first_owner_or_shares_none_of_its_facts():
    # A half-replaced file (a new name, the old phone) leaves the old owner
    # reachable; the fixture stays the shipped file until a real owner takes it.
    first = json.loads((ROOT / "tests" / "owner" / "first-owner.json").read_text(encoding="utf-8"))
    current = json.loads((ROOT / "owner.json").read_text(encoding="utf-8"))
    if current == first:
        return
    shared = [f"{g}.{k}" for g, facts in first.items() for k, v in facts.items() if current.get(g, {}).get(k) == v]
    assert shared == [], "owner.json still holds the fictional owner's " + ", ".join(shared)


GENERATOR = Path(os.environ.get("VELMORA_ASSET_GEN", ROOT / "build" / "velmora-asset-gen"))


def test_the_generator_writes_each_document_filled_and_rewrites_it_for_a_new_owner(tmp_path):
    def documents(facts):
        out = subprocess.run([str(GENERATOR), "documents", str(ROOT / "assets"), str(tmp_path), str(facts)],
                             capture_output=True, text=True)
        assert out.returncode == 0, out.stderr
        return {p.relative_to(tmp_path).as_posix(): p.read_bytes() for p in tmp_path.rglob("*") if p.is_file()}

    first = documents(ROOT / "tests" / "owner" / "first-owner.json")
    templates = {p.relative_to(ROOT / "assets").as_posix() for p in (ROOT / "assets").rglob("*")
                 if p.is_file() and p.suffix in check_owner.TEMPLATE_SUFFIXES}
    assert set(first) == templates  # every text document, and no media
    assert all(b"{{" not in body for body in first.values())
    # Written again over the first owner's copies, not left as they were.
    second = documents(ROOT / "tests" / "owner" / "second-owner.json")
    assert second["llms.txt"].startswith(b"# Idris Tellarine\n")
    assert second["favicon.svg"] != first["favicon.svg"]


@pytest.mark.parametrize("args", [[], ["documents"], ["unknown", "a", "b", "c"], ["fill", "a", "b"], ["facts"]])
def test_the_generator_answers_a_wrong_call_with_its_usage(args):
    out = subprocess.run([str(GENERATOR), *args], capture_output=True, text=True)
    assert out.returncode == 2 and out.stderr.startswith("usage: asset-gen "), out.stderr
