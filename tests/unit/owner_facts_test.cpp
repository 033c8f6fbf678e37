/*
 * Checks the way from a JSON facts file to finished text. parse validates the file and returns a
 * map of dotted keys, derived forms included; fill then puts those values in place of {{key}}
 * marks in a template, escaped for its kind of document. Apart from "[]", the rejected files are
 * VALID with one piece swapped by with, so a failure can be traced to that change. The expected
 * messages carry line numbers of VALID, so adding or moving a line in it shifts them.
 */
#include "assets/owner_facts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::owner_facts {
namespace {

// A complete facts file, one fact per line, so that a case can name the line
// its message must point at.
const std::string VALID = R"({
  "person": {
    "given_name": "Élodie",
    "given_name_capitals": "ÉLODIE",
    "family_name": "Varanquet",
    "family_name_capitals": "VARANQUET",
    "given_name_arabic": "إيلودي",
    "family_name_arabic": "فارانكيه",
    "slug": "elodie-varanquet",
    "name_misspellings": "\"Elodie Varanquet\""
  },
  "contact": {
    "email": "elodie@varanquet.example",
    "security_email": "security@varanquet.example",
    "phone": "+33 1 99 00 12 34"
  },
  "company": {
    "registration": "RCS 900 000 123",
    "tax_id": "90000012300017",
    "duns": "200000123",
    "name": "Varanquet Studio",
    "legal_form": "SAS"
  },
  "origins": {
    "site": "https://varanquet.example",
    "company": "https://studio.example"
  },
  "links": {
    "code": "https://code.example/elodie",
    "social": "https://social.example/in/elodie",
    "fediverse": "https://fedi.example/@elodie",
    "talks": "https://talks.varanquet.example",
    "notes": "https://notes.varanquet.example",
    "directory": "https://firms.example/people/elodie-varanquet",
    "source_repository": "https://code.example/elodie/site-server"
  },
  "address": {
    "city": "Lyon",
    "city_french": "Lyon",
    "city_arabic": "ليون",
    "time_zone": "Europe/Paris"
  },
  "statistics": {
    "certificate_platform": "Varanquet Academy"
  },
  "products": {
    "souk_pilot": "https://soukpilot.varanquet.example",
    "medina_maps": "https://medinamaps.varanquet.example",
    "kasbah_pay": "https://kasbahpay.varanquet.example",
    "nakhla_learn": "https://nakhla.varanquet.example",
    "sahel_grid": "https://sahelgrid.varanquet.example",
    "atlas_desk": "https://atlasdesk.varanquet.example"
  },
  "partners": {
    "investor": "Partner investor",
    "cloud": "Partner cloud",
    "university": "Partner university",
    "bank": "Partner bank",
    "incubator": "Partner incubator",
    "type_foundry": "Partner type_foundry",
    "award": "Partner award"
  }
}
)";

std::string with(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    // EXPECT_NE lets the function go on, and replace at npos then throws std::out_of_range, so a
    // pattern that no longer matches cannot pass as an unedited file.
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(OwnerFacts, DerivesEveryWrittenFormFromOneStoredFact) {
    const Facts f = parse(VALID, "f.json");
    const std::pair<const char*, const char*> cases[] = {
        {"person.name", "Élodie Varanquet"},
        {"person.name_capitals", "ÉLODIE VARANQUET"},
        {"person.name_family_first", "Varanquet Élodie"},
        {"person.name_legal", "VARANQUET Élodie"},
        {"person.name_arabic", "إيلودي فارانكيه"},
        {"person.name_arabic_family_first", "فارانكيه إيلودي"},
        {"person.model_name", "elodie_varanquet"},
        {"person.initial", "É"},
        {"contact.phone_dial", "+33199001234"},
        {"contact.phone_hyphens", "+33-1-99-00-12-34"},
        {"origins.site_host", "varanquet.example"},
        {"origins.company_host", "studio.example"},
        {"company.legal_name", "Varanquet Studio SAS"},
        {"links.code_host", "code.example"},
        {"products.nakhla_learn_host", "nakhla.varanquet.example"},
        {"links.code_label", "code.example/elodie"},
        {"links.source_repository_path", "elodie/site-server"},
    };
    for (const auto& [key, value] : cases) {
        ASSERT_TRUE(f.contains(key)) << key;
        EXPECT_EQ(f.at(key), value) << key;
    }
}

TEST(OwnerFacts, TakesCapitalsOfEveryLatinLetter) {
    // Name and capitals have to change together, since parse refuses a pair that differs. Azcarza
    // contains both a and z, so a conversion whose range stops one letter short at either end
    // would reject this file.
    const Facts f = parse(with(with(VALID, R"("family_name": "Varanquet")", R"("family_name": "Azcarza")"),
                               R"("family_name_capitals": "VARANQUET")", R"("family_name_capitals": "AZCARZA")"),
                          "f.json");
    EXPECT_EQ(f.at("person.name_capitals"), "ÉLODIE AZCARZA");
}

TEST(OwnerFacts, TakesTheTimeZoneDatabasesNames) {
    // Between them these names hold a second slash, an underscore, hyphens and a sign with digits.
    // Etc/GMT-14 has to pass although the bare offset UTC+1 is refused below.
    for (const char* zone : {"America/Argentina/Buenos_Aires", "America/Port-au-Prince", "Etc/GMT-14"})
        EXPECT_EQ(parse(with(VALID, "Europe/Paris", zone), "f.json").at("address.time_zone"), zone);
}

// Each fault names the file, the line and the key.
TEST(OwnerFacts, RejectsAFaultyFileWithItsLineAndKey) {
    const struct {
        const char* name;
        // The control character case writes a backslash and a t, a legal JSON escape, so the file
        // is valid JSON and it is the decoded tab in the value that gets refused.
        std::string text;
        const char* message;
    } cases[] = {
        {"unknown key", with(VALID, R"("slug")", R"("nickname": "Lo",
    "slug")"),
         "f.json:9: person.nickname: unknown key"},
        {"a key given twice", with(VALID, R"("slug")", R"("family_name": "Vey",
    "slug")"),
         "f.json:9: person.family_name: given twice"},
        {"a group given twice", with(VALID, R"(  "origins": {)", R"(  "origins": {},
  "origins": {)"),
         "f.json:25: origins: given twice"},
        {"missing key", with(VALID, "    \"registration\": \"RCS 900 000 123\",\n", ""),
         "f.json:17: company.registration: missing key"},
        {"missing group",
         with(VALID, R"("origins": {
    "site": "https://varanquet.example",
    "company": "https://studio.example"
  },)",
              ""),
         "f.json:1: origins.site: missing key"},
        {"not a string", with(VALID, R"("200000123")", "200000123"), "f.json:20: company.duns: must be a string"},
        {"group not an object",
         with(VALID, R"("origins": {
    "site": "https://varanquet.example",
    "company": "https://studio.example"
  })",
              R"("origins": "x")"),
         "f.json:24: origins: a group must be an object of facts"},
        {"phone with a double space", with(VALID, "+33 1 99", "+33  1 99"),
         "f.json:15: contact.phone: \"+33  1 99 00 12 34\" is not a number written"},
        {"phone without a plus", with(VALID, "+33 1 99", "33 1 99"), "f.json:15: contact.phone:"},
        {"e-mail without @", with(VALID, "elodie@varanquet", "elodie.varanquet"),
         "f.json:13: contact.email: \"elodie.varanquet.example\" is not an e-mail address"},
        {"origin with a slash", with(VALID, "https://varanquet.example\"", "https://varanquet.example/\""),
         "f.json:25: origins.site: \"https://varanquet.example/\" is not \"https://\" and a host"},
        {"origin over http", with(VALID, "\"https://varanquet.example\"", "\"http://varanquet.example\""),
         "f.json:25: origins.site:"},
        {"company origin with a path", with(VALID, "studio.example\"", "studio.example/about\""),
         "f.json:26: origins.company:"},
        {"missing company name", with(VALID, "    \"name\": \"Varanquet Studio\",\n", ""),
         "f.json:17: company.name: missing key"},
        {"capitals that differ", with(VALID, "\"VARANQUET\"", "\"VARANQET\""),
         "f.json:6: person.family_name_capitals: \"VARANQET\" is not person.family_name in capitals (\"VARANQUET\")"},
        {"capitals in lower case", with(VALID, "\"VARANQUET\"", "\"Varanquet\""),
         "f.json:6: person.family_name_capitals:"},
        {"slug in capitals", with(VALID, "elodie-varanquet\"", "Elodie-Varanquet\""), "f.json:9: person.slug:"},
        {"time zone as an offset", with(VALID, "\"Europe/Paris\"", "\"UTC+1\""),
         "f.json:41: address.time_zone: \"UTC+1\" is not a time zone name"},
        {"tax id with a letter", with(VALID, "90000012300017", "9000001230001A"), "f.json:19: company.tax_id:"},
        {"link over http", with(VALID, "https://talks", "http://talks"), "f.json:32: links.talks:"},
        {"empty value", with(VALID, "\"RCS 900 000 123\"", "\"\""), "f.json:18: company.registration: \"\" is empty"},
        {"padded value", with(VALID, "\"RCS 900 000 123\"", "\"RCS 900 000 123 \""),
         "f.json:18: company.registration:"},
        {"a placeholder in a value", with(VALID, "\"RCS 900 000 123\"", "\"{{company.duns}}\""),
         "f.json:18: company.registration:"},
        {"a control character", with(VALID, "\"RCS 900 000 123\"", "\"RCS\\t900\""),
         "f.json:18: company.registration:"},
        {"not JSON", with(VALID, "\"duns\": \"200000123\"", "\"duns\" \"200000123\""), "f.json:20: not valid JSON"},
        // An error at a line's first byte belongs to that line, not the one before.
        {"a stray byte", with(VALID, R"(  "origins": {)", R"(@ "origins": {)"), "f.json:24: not valid JSON"},
        {"not an object", "[]", "f.json:1: the facts must be one JSON object"},
    };
    for (const auto& c : cases) {
        try {
            parse(c.text, "f.json");
            // Reached only when parse returns; without it an accepted faulty file would pass
            // unnoticed. An exception other than Error is not caught here and ends the test before
            // the remaining cases.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const Error& e) {
            // rfind from position 0 can match only at the start, so 0 means the message begins
            // with the expected text. That lets an entry stop after the key when the wording is
            // not under test.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.name << ": " << e.what();
        }
    }
}

TEST(OwnerFacts, FillsPlaceholdersEscapedForTheDocumentKind) {
    // parse undoes the JSON escapes, so the stored value is RCS <900> & "123" with bare quotes, a
    // mix that each kind of escaping below treats differently.
    Facts f = parse(with(VALID, "\"RCS 900 000 123\"", R"("RCS <900> & \"123\"")"), "f.json");
    const std::string text = "a {{company.registration}} b\n";
    EXPECT_EQ(fill(text, f, Escape::none, "t"), "a RCS <900> & \"123\" b\n");
    EXPECT_EQ(fill(text, f, Escape::json, "t"), "a RCS <900> & \\\"123\\\" b\n");
    EXPECT_EQ(fill(text, f, Escape::xml, "t"), "a RCS &lt;900&gt; &amp; &quot;123&quot; b\n");
    // Inline in the page: a value can neither end its string nor the script element.
    EXPECT_EQ(fill("'{{company.registration}}'", f, Escape::script, "t"), "'RCS \\u003c900> & \\\"123\\\"'");
    // Assigned in the map directly, past parse, to bring in an apostrophe. The template wraps the
    // mark in single quotes, so a bare apostrophe would end the literal after the O.
    f["company.registration"] = "O'Neil </script>";
    EXPECT_EQ(fill("'{{company.registration}}'", f, Escape::script, "t"), "'O\\'Neil \\u003c/script>'");
    // Two marks with nothing between them: the search has to go on right behind the first closing
    // braces.
    EXPECT_EQ(fill("{{person.initial}}{{person.initial}}", f, Escape::none, "t"), "ÉÉ");
    EXPECT_EQ(fill("no facts {here}", f, Escape::none, "t"), "no facts {here}");
}

TEST(OwnerFacts, RejectsAPlaceholderTheFileDoesNotDefine) {
    const Facts f = parse(VALID, "f.json");
    // Marks are matched exactly: spaces inside the braces belong to the key, so {{ person.name }}
    // is unknown although person.name exists. Lines are counted in the template, so one newline
    // before the mark gives llms.txt:2.
    const std::pair<std::string, std::string> cases[] = {
        {"one\ntwo {{person.nickname}}\n", "llms.txt:2: {{person.nickname}} is not a fact of the owner's facts file"},
        {"one\n{{person.name\n}}\n", "llms.txt:2: \"{{\" without \"}}\" on the same line"},
        {"{{person.name", "llms.txt:1: \"{{\" without \"}}\""},
        {"{{ person.name }}", "llms.txt:1: {{ person.name }} is not a fact"},
    };
    for (const auto& [text, message] : cases) {
        try {
            fill(text, f, Escape::none, "llms.txt");
            ADD_FAILURE() << text << ": filled";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
        }
    }
}

TEST(OwnerFacts, KnowsWhichFilesAreTemplatesAndHowToEscapeThem) {
    // A wrong kind would spoil the output without an error: unescaped, a quote in a fact would end
    // a JSON string early, while XML escapes in llms.txt would be shown to its readers as they
    // are.
    EXPECT_EQ(escape_for("schemas/entity.jsonld"), Escape::json);
    EXPECT_EQ(escape_for("manifest.webmanifest"), Escape::json);
    EXPECT_EQ(escape_for("sitemap.xml"), Escape::xml);
    EXPECT_EQ(escape_for("favicon.svg"), Escape::xml);
    EXPECT_EQ(escape_for("llms.txt"), Escape::none);
    EXPECT_EQ(escape_for("script.js"), Escape::script);
    EXPECT_TRUE(is_template(".well-known/security.txt"));
    EXPECT_FALSE(is_template("img/portrait.jpg"));
    EXPECT_FALSE(is_template("styles.css"));
}

}  // namespace
}  // namespace velmora::owner_facts
