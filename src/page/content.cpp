/*
 * Holds the wording, links and tables that the page writer prints, and builds the schema.org
 * blocks that describe the same facts to machines. Entries with three strings are ordered English,
 * French, Arabic and are indexed by Language; single strings look the same in every translation.
 * The writer decides whether an entry is escaped or appended as markup, so tags belong only in
 * fields it appends raw. Names and addresses come from the owner constants and macros.
 * structured_data repeats several figures and texts as separate literals, so a change in a table
 * often needs one there too.
 */
#include "page/content.hpp"

#include <nlohmann/json.hpp>

namespace velmora::content {

// The tables are laid out by hand, one row per item with every language side
// by side, which the formatter would break into one field per line.
// clang-format off

namespace {
// Fills an optional text with empty strings. write_section_header then omits the subtitle
// paragraph, and timeline rows use it when there is nothing to add to the title.
constexpr LocalizedText NONE{{"", "", ""}};
}  // namespace

// Constants at namespace scope are local to their file in C++ unless declared extern first. The
// page writer sees these through content.hpp, so a new one needs its extern declaration there
// before it is defined here.
const std::string_view CERTIFICATE_PLATFORM = owner::STATISTICS_CERTIFICATE_PLATFORM;

// The position in the braces is the only thing that ties a string to its language. Swapping two of
// them still compiles, and shows the wrong language to the reader.
const LocalizedText RENDER_NOTE{{
    "This page is rendered per request by a single compiled executable.",
    "Cette page est rendue à chaque requête par un seul exécutable compilé.",
    "يولّد هذه الصفحةَ عند كلّ طلب ملفٌّ تنفيذي واحد مُصرَّف.",
}};

// The macros expand to string literals, and the compiler joins neighbouring literals into one. A
// string_view constant could not be joined this way, which is why macros are used inside longer
// texts. The result has static storage, so the view stays valid for the life of the program.
const std::string_view REGISTRATION_LINE =
    VELMORA_OWNER_COMPANY_LEGAL_NAME " · RC " VELMORA_OWNER_COMPANY_REGISTRATION " · NIF " VELMORA_OWNER_COMPANY_TAX_ID " · " VELMORA_OWNER_ADDRESS_CITY;

// Each row is a label followed by its address, as write_contact expects. The array length is
// written out: one row too many fails to compile, but one too few leaves an empty row, which would
// print as a link without text or target. The same holds for the other sized tables below.
const std::array<ProfileLink, 5> PROFILE_LINKS{{
    {owner::LINKS_CODE_LABEL, owner::LINKS_CODE},
    {owner::LINKS_SOCIAL_LABEL, owner::LINKS_SOCIAL},
    {owner::LINKS_FEDIVERSE_LABEL, owner::LINKS_FEDIVERSE},
    {owner::LINKS_TALKS_LABEL, owner::LINKS_TALKS},
    {owner::LINKS_NOTES_LABEL, owner::LINKS_NOTES},
}};

// ---- content tables --------------------------------------------------------

// French prose groups thousands and separates units with a narrow no-break
// space (U+202F), as it does before high punctuation (: ; ! ?) and inside « ».

const std::array<Partner, 7> PARTNERS{{
    {"p-casbah-ventures.png", VELMORA_OWNER_PARTNERS_INVESTOR, "Seed investor, 2020"},
    {"p-nordane-cloud.png", VELMORA_OWNER_PARTNERS_CLOUD, "Cloud partner · Gold tier"},
    {"p-helios-university.png", VELMORA_OWNER_PARTNERS_UNIVERSITY, "Research partner · applied AI lab"},
    {"p-sable-bank.png", VELMORA_OWNER_PARTNERS_BANK, "Payments partner · agreement 2024-117"},
    {"p-tassili-incubator.png", VELMORA_OWNER_PARTNERS_INCUBATOR, "Incubated · cohort 7"},
    {"p-arabesque-type.png", VELMORA_OWNER_PARTNERS_TYPE_FOUNDRY, "Type design partner"},
    {"p-maghreb-innovation-award.png", VELMORA_OWNER_PARTNERS_AWARD, "Laureate 2024 · decision 24-318"},
}};

const std::array<PortfolioCard, 10> PORTFOLIO{{
    {true, "https://ledger." VELMORA_OWNER_ORIGINS_COMPANY_HOST, "quorix-ledger", "Quorix Ledger", "ledger." VELMORA_OWNER_ORIGINS_COMPANY_HOST,
     "N° 01 · Flagship",
     {{"SaaS", "SaaS", "SaaS"}},
     {{"E-invoicing and accounting for Algerian companies, compliant with local tax rules and readable in three languages.",
       "Facturation électronique et comptabilité pour les entreprises algériennes, conformes aux règles fiscales locales et lisibles en trois langues.",
       "فوترة إلكترونية ومحاسبة للشركات الجزائرية، مطابقة للقواعد الجبائية المحلية ومتاحة بثلاث لغات."}},
     {{"1,200 client companies · since 2020 · " VELMORA_OWNER_PARTNERS_AWARD " 2024",
       "1\u202F200 entreprises clientes · depuis 2020 · " VELMORA_OWNER_PARTNERS_AWARD " 2024",
       "1,200 شركة عميلة · منذ 2020 · جائزة " VELMORA_OWNER_PARTNERS_AWARD " 2024"}}},
    {true, VELMORA_OWNER_PRODUCTS_SOUK_PILOT, "souk-pilot", "Souk Pilot", VELMORA_OWNER_PRODUCTS_SOUK_PILOT_HOST,
     "N° 02 · Flagship",
     {{"Commerce", "Commerce", "تجارة"}},
     {{"The back office of small merchants: stock, orders, cash register and delivery from one phone.",
       "Le back-office des petits commerçants\u202F: stock, commandes, caisse et livraison depuis un seul téléphone.",
       "نظام الإدارة الخلفية لصغار التجّار: المخزون والطلبيات والصندوق والتوصيل، كلّها من هاتف واحد."}},
     {{"3,800 shops · since 2021", "3\u202F800 boutiques · depuis 2021", "3,800 متجر · منذ 2021"}}},
    {true, VELMORA_OWNER_PRODUCTS_MEDINA_MAPS, "medina-maps", "Medina Maps", VELMORA_OWNER_PRODUCTS_MEDINA_MAPS_HOST,
     "N° 03",
     {{"Offline-first", "Priorité au hors-ligne", "الأولوية للعمل دون اتصال"}},
     {{"Maps of old city centres that work without a network, down to the narrowest alley of the medina.",
       "Des cartes des centres anciens qui fonctionnent sans réseau, jusqu'à la plus étroite ruelle de la médina.",
       "خرائط لمراكز المدن العتيقة تعمل دون شبكة، وتبلغ أضيق أزقّة المدينة القديمة."}},
     {{"14 old towns mapped · since 2021", "14 vieilles villes cartographiées · depuis 2021",
       "14 مدينة عتيقة على الخريطة · منذ 2021"}}},
    {false, "https://tessera." VELMORA_OWNER_ORIGINS_COMPANY_HOST, "tessera", "Tessera", "tessera." VELMORA_OWNER_ORIGINS_COMPANY_HOST,
     "N° 04",
     {{"Design system", "Design system", "نظام تصميم"}},
     {{"A bilingual design system in which Arabic and Latin scripts share one grid, one rhythm and one set of components.",
       "Un design system bilingue où les écritures arabe et latine partagent une grille, un rythme et des composants communs.",
       "نظام تصميم ثنائي الخطّ يتقاسم فيه الحرفان العربي واللاتيني شبكة واحدة وإيقاعًا واحدًا ومكوّنات مشتركة."}},
     {{"Used across 9 products · since 2022", "Utilisé dans 9 produits · depuis 2022", "معتمد في 9 منتجات · منذ 2022"}}},
    {false, VELMORA_OWNER_PRODUCTS_KASBAH_PAY, "kasbah-pay", "Kasbah Pay", VELMORA_OWNER_PRODUCTS_KASBAH_PAY_HOST,
     "N° 05",
     {{"Payments", "Paiement", "دفع إلكتروني"}},
     {{"A payment gateway for cards and mobile wallets, run with a licensed banking partner.",
       "Une passerelle de paiement par carte et portefeuille mobile, opérée avec un partenaire bancaire agréé.",
       "بوّابة دفع بالبطاقات والمحافظ الإلكترونية، تعمل بالشراكة مع مصرف معتمد."}},
     {{VELMORA_OWNER_PARTNERS_BANK " agreement 2024-117 · since 2024", "Convention " VELMORA_OWNER_PARTNERS_BANK " n°\u00A02024-117 · depuis 2024",
       "الاتفاقية رقم \u20662024-117\u2069 مع " VELMORA_OWNER_PARTNERS_BANK " · منذ 2024"}}},
    {false, "https://oasis." VELMORA_OWNER_ORIGINS_COMPANY_HOST, "oasis-health", "Oasis Health", "oasis." VELMORA_OWNER_ORIGINS_COMPANY_HOST,
     "N° 06",
     {{"Health", "Santé", "صحّة"}},
     {{"Appointment scheduling and patient reminders for clinics, by text message and on the web.",
       "Prise de rendez-vous et rappels aux patients pour les cliniques, par SMS et sur le web.",
       "حجز المواعيد في العيادات وتذكير المرضى بها، عبر الرسائل القصيرة والويب."}},
     {{"140 clinics · since 2022", "140 cliniques · depuis 2022", "140 عيادة · منذ 2022"}}},
    {false, VELMORA_OWNER_PRODUCTS_NAKHLA_LEARN, "nakhla-learn", VELMORA_OWNER_STATISTICS_CERTIFICATE_PLATFORM, VELMORA_OWNER_PRODUCTS_NAKHLA_LEARN_HOST,
     "N° 07",
     {{"EdTech", "EdTech", "تعليم إلكتروني"}},
     {{"An e-learning platform in Arabic, French and English that issues QR-verifiable course certificates.",
       "Une plateforme d'apprentissage en ligne en arabe, en français et en anglais, qui délivre des certificats vérifiables par code QR.",
       "منصّة تعليم إلكتروني بالعربية والفرنسية والإنجليزية تُصدر شهادات قابلة للتحقّق برمز QR."}},
     {{"26,000 learners · since 2023", "26\u202F000 apprenants · depuis 2023", "26,000 متعلّم · منذ 2023"}}},
    {false, VELMORA_OWNER_PRODUCTS_SAHEL_GRID, "sahel-grid", "Sahel Grid", VELMORA_OWNER_PRODUCTS_SAHEL_GRID_HOST,
     "N° 08",
     {{"Energy", "Énergie", "طاقة"}},
     {{"Monitoring for solar micro-grids: production, storage and faults, readable from the field on a slow link.",
       "La supervision des micro-réseaux solaires\u202F: production, stockage et pannes, lisibles sur le terrain même en bas débit.",
       "مراقبة الشبكات الشمسية المصغّرة: الإنتاج والتخزين والأعطال، تُقرأ في الميدان حتى على اتصال بطيء."}},
     {{"310 sites · since 2023", "310 sites · depuis 2023", "310 مواقع · منذ 2023"}}},
    {false, "https://qalam." VELMORA_OWNER_ORIGINS_COMPANY_HOST, "qalam", "Qalam", "qalam." VELMORA_OWNER_ORIGINS_COMPANY_HOST,
     "N° 09 · Open source",
     {{"Open source", "Open source", "مفتوح المصدر"}},
     {{"An open-source Arabic typesetting engine: proper joining, kashida justification and mixed-direction lines.",
       "Un moteur open source de composition typographique arabe\u202F: liaisons correctes, justification par kashida et lignes bidirectionnelles.",
       "محرّك تنضيد عربي مفتوح المصدر: وصل صحيح للحروف، وضبط بالكشيدة، وأسطر ثنائية الاتجاه."}},
     {{"Version 1.0 released in Paris, 2024", "Version 1.0 présentée à Paris en 2024", "تقديم الإصدار 1.0 في باريس، 2024"}}},
    {false, owner::LINKS_SOURCE_REPOSITORY, "velmora-quorix-srv", "velmora-quorix-srv",
     VELMORA_OWNER_LINKS_CODE_HOST,
     "N° 10 · Open source",
     {{"AGPL-3.0", "AGPL-3.0", "AGPL-3.0"}},
     {{"The web server of this site: one C++20 executable that holds every page, document and image.",
       "Le serveur web de ce site\u202F: un seul exécutable C++20 qui contient chaque page, chaque document et chaque image.",
       "خادم الويب لهذا الموقع: ملفّ تنفيذي واحد بلغة C++20 يضمّ كلّ صفحة ووثيقة وصورة."}},
     {{"One binary · ~8.8 MB · pages rendered in microseconds",
       "Un binaire · ~8,8\u202FMo · pages rendues en quelques microsecondes",
       "ملفّ تنفيذي واحد · ~8.8 ميغابايت · صفحات تُولَّد في ميكروثوانٍ"}}},
}};

// The first field is a layout class, the second a path below /img/ with its extension. Captions
// are markup and are used again as alt text with the tags removed, so the sentence must still read
// well without them, and an ampersand has to be written as an entity. Place and year form one
// plain string shared by the three languages, which is why they are kept to a flag, a name and a
// number.
const std::array<PressPhoto, 8> PRESS_PHOTOS{{
    {"w-h", "quorix-launch.jpg",
     {{"Launch night of <em>" VELMORA_OWNER_COMPANY_NAME "</em>", "Soirée de lancement de <em>" VELMORA_OWNER_COMPANY_NAME "</em>",
       "أمسية إطلاق <em>" VELMORA_OWNER_COMPANY_NAME "</em>"}},
     "🇩🇿 " VELMORA_OWNER_ADDRESS_CITY " · 2019"},
    {"w-v", "medina-dev-summit.jpg",
     {{"Keynote at the <em>Medina Dev Summit</em>", "Conférence d'ouverture au <em>Medina Dev Summit</em>",
       "الكلمة الافتتاحية في <em>Medina Dev Summit</em>"}},
     "🇩🇿 Oran · 2023"},
    {"w-m", "sahara-hack.jpg",
     {{"On the jury of <em>Sahara Hack</em>", "Membre du jury de <em>Sahara Hack</em>",
       "عضو لجنة تحكيم <em>Sahara Hack</em>"}},
     "🇩🇿 Ghardaïa · 2022"},
    {"w-m", "qalam-release.jpg",
     {{"Release talk of <em>Qalam 1.0</em>, the Arabic typesetting engine",
       "Présentation de <em>Qalam 1.0</em>, le moteur de composition arabe",
       "تقديم <em>Qalam 1.0</em>، محرّك التنضيد العربي"}},
     "🇫🇷 Paris · 2024"},
    {"w-s", "atlas-ai-forum.jpg",
     {{"Panel on AI for small businesses, <em>Atlas AI Forum</em>", "Table ronde sur l'IA pour les PME, <em>Atlas AI Forum</em>",
       "ندوة حول الذكاء الاصطناعي للمؤسّسات الصغيرة، <em>Atlas AI Forum</em>"}},
     "🇹🇳 Tunis · 2024"},
    {"w-s", "helios-lecture.jpg",
     {{"Guest lecture at <em>" VELMORA_OWNER_PARTNERS_UNIVERSITY "</em>", "Conférencier invité à l'<em>" VELMORA_OWNER_PARTNERS_UNIVERSITY "</em>",
       "محاضرة بدعوة من <em>" VELMORA_OWNER_PARTNERS_UNIVERSITY "</em>"}},
     "🇫🇷 Lyon · 2022"},
    {"w-s", "nordic-web-week/nordic-web-week-1.jpg",
     {{"Talk at the <em>Nordic Web Week</em> Founders Exchange", "Conférence au Founders Exchange de la <em>Nordic Web Week</em>",
       "محاضرة في برنامج Founders Exchange ضمن <em>Nordic Web Week</em>"}},
     "🇳🇴 Oslo · 2025"},
    {"w-s", "nordic-web-week/nordic-web-week-2.jpg",
     {{"Workshop on bilingual interfaces, <em>Nordic Web Week</em>",
       "Atelier sur les interfaces bilingues, <em>Nordic Web Week</em>",
       "ورشة عمل حول الواجهات ثنائية اللغة، <em>Nordic Web Week</em>"}},
     "🇳🇴 Oslo · 2025"},
}};

// Identifiers on the video host; TV_CLIP_ID is the last, short-form row.
const std::array<MediaVideo, 11> MEDIA_VIDEOS{{
    {"qX7mD2kLr4A", false, "Medina Dev Summit",
     {{"Keynote · 2023", "Conférence d'ouverture · 2023", "كلمة افتتاحية · 2023"}},
     {{"Software for the Maghreb, built in the Maghreb", "Des logiciels pour le Maghreb, conçus au Maghreb",
       "برمجيات للمغرب العربي تُصنع في المغرب العربي"}}},
    {"Vb3nT8wPq1Z", false, "Atlas AI Forum", {{"Panel · 2024", "Table ronde · 2024", "ندوة · 2024"}},
     {{"Applied AI for small businesses in North Africa", "L'IA appliquée aux petites entreprises d'Afrique du Nord",
       "الذكاء الاصطناعي التطبيقي للمؤسّسات الصغيرة في شمال إفريقيا"}}},
    {"Hk9sY5cRe2M", false, "Nordic Web Week", {{"Talk · 2025", "Conférence · 2025", "محاضرة · 2025"}},
     {{"Bilingual Arabic/Latin interfaces that do not break", "Des interfaces bilingues arabe/latin robustes",
       "واجهات ثنائية الخطّ، عربية ولاتينية، لا يختلّ تخطيطها"}}},
    {"Jp4fW1xZa7N", false, "Nordic Web Week", {{"Workshop · 2025", "Atelier · 2025", "ورشة عمل · 2025"}},
     {{"Hands-on: right-to-left layout with one stylesheet",
       "Atelier pratique\u202F: la mise en page de droite à gauche avec une seule feuille de style",
       "تطبيق عملي: تخطيط من اليمين إلى اليسار بورقة أنماط واحدة"}}},
    {"Tc6gB0uKm8D", false, "Qalam 1.0", {{"Release talk · 2024", "Présentation · 2024", "تقديم الإصدار · 2024"}},
     {{"Qalam 1.0: Arabic typesetting done properly", "Qalam 1.0\u202F: la composition arabe dans les règles de l'art",
       "Qalam 1.0: تنضيد عربي كما ينبغي"}}},
    {"Ly2hE6rNd3S", false, "Sahara Hack", {{"Jury · 2022", "Jury · 2022", "تحكيم · 2022"}},
     {{"Closing words to the teams of Sahara Hack", "Mot de clôture adressé aux équipes de Sahara Hack",
       "كلمة ختامية أمام فرق Sahara Hack"}}},
    {"Wf8pA3vQs5H", false, VELMORA_OWNER_PARTNERS_UNIVERSITY, {{"Lecture · 2022", "Conférence universitaire · 2022", "محاضرة · 2022"}},
     {{"From diploma to company: a software engineer's route",
       "Du diplôme à l'entreprise\u202F: le parcours d'un ingénieur logiciel",
       "من الشهادة إلى الشركة: مسار مهندس برمجيات"}}},
    {"Rn5kC9tXb1J", false, VELMORA_OWNER_PARTNERS_AWARD, {{"Award · 2024", "Prix · 2024", "جائزة · 2024"}},
     {{"Quorix Ledger receives the " VELMORA_OWNER_PARTNERS_AWARD, "Quorix Ledger reçoit le " VELMORA_OWNER_PARTNERS_AWARD,
       "تتويج Quorix Ledger بجائزة " VELMORA_OWNER_PARTNERS_AWARD}}},
    {"Gd1mZ7yUw4P", false, "Zellige TV", {{"Interview · 2024", "Entretien · 2024", "مقابلة · 2024"}},
     {{"Bâtisseurs du numérique: the full interview", "Bâtisseurs du numérique\u202F: l'entretien intégral",
       "المقابلة كاملة في برنامج \u2068«Bâtisseurs du numérique»\u2069"}}},
    {"Ps3vN2aLh6K", false, VELMORA_OWNER_COMPANY_NAME, {{"Launch · 2019", "Lancement · 2019", "إطلاق · 2019"}},
     {{"Launch night of " VELMORA_OWNER_COMPANY_NAME " in " VELMORA_OWNER_ADDRESS_CITY, "Soirée de lancement de " VELMORA_OWNER_COMPANY_NAME " à " VELMORA_OWNER_ADDRESS_CITY_FRENCH,
       "أمسية إطلاق " VELMORA_OWNER_COMPANY_NAME " في " VELMORA_OWNER_ADDRESS_CITY_ARABIC}}},
    {"Zt7qR4eMc9F", true, "Zellige TV", {{"Short · 2024", "Format court · 2024", "مقطع قصير · 2024"}},
     {{"\"We can engineer it here\"", "«\u202FNous pouvons le concevoir ici\u202F»", "«بوسعنا أن نهندسه هنا»"}}},
}};

// Rows are written in the order they stand here, oldest first; nothing sorts them, so a new entry
// goes in at its place in time. The CHRONOLOGY heading says "ten" in words in each language and
// must change with the row count. Titles are markup, bodies plain text. In the first row the
// Arabic preposition is glued to the city macro with no space, since it is a one-letter prefix of
// the following word.
const std::array<TimelineEntry, 10> TIMELINE{{
    {"🇩🇿 2014",
     {{"State engineer in <em>software engineering</em>", "Ingénieur d'État en <em>génie logiciel</em>",
       "مهندس دولة في <em>هندسة البرمجيات</em>"}},
     {{"Graduates from the Université Numidia des Sciences et Technologies (UNST) in " VELMORA_OWNER_ADDRESS_CITY ".",
       "Diplômé de l'Université Numidia des Sciences et Technologies (UNST), à " VELMORA_OWNER_ADDRESS_CITY_FRENCH ".",
       "يتخرّج في جامعة نوميديا للعلوم والتكنولوجيا (UNST) ب" VELMORA_OWNER_ADDRESS_CITY_ARABIC "."}}},
    {"🇩🇿 2019",
     {{"Founds <em>" VELMORA_OWNER_COMPANY_NAME "</em>", "Fonde <em>" VELMORA_OWNER_COMPANY_NAME "</em>", "يؤسّس <em>" VELMORA_OWNER_COMPANY_NAME "</em>"}},
     {{"A " VELMORA_OWNER_COMPANY_LEGAL_FORM " in " VELMORA_OWNER_ADDRESS_CITY ", incubated in cohort 7 of the " VELMORA_OWNER_PARTNERS_INCUBATOR "; innovative project label PI-19-0457.",
       "Une " VELMORA_OWNER_COMPANY_LEGAL_FORM " basée à " VELMORA_OWNER_ADDRESS_CITY_FRENCH ", incubée dans la 7e promotion du " VELMORA_OWNER_PARTNERS_INCUBATOR "\u202F; label «\u202Fprojet innovant\u202F» n°\u00A0PI-19-0457.",
       "شركة ذات مسؤولية محدودة في " VELMORA_OWNER_ADDRESS_CITY_ARABIC "، احتُضنت ضمن الدفعة السابعة من " VELMORA_OWNER_PARTNERS_INCUBATOR "؛ علامة «مشروع مبتكر» الوطنية رقم PI-19-0457."}}},
    {"🇩🇿 2020",
     {{"<em>Quorix Ledger</em> goes live", "Mise en ligne de <em>Quorix Ledger</em>",
       "إطلاق <em>Quorix Ledger</em>"}},
     {{"Seed round with " VELMORA_OWNER_PARTNERS_INVESTOR " and the national start-up label SL-20-0912.",
       "Tour d'amorçage avec " VELMORA_OWNER_PARTNERS_INVESTOR " et label national «\u202Fstart-up\u202F» n°\u00A0SL-20-0912.",
       "جولة تمويل أوّلية مع " VELMORA_OWNER_PARTNERS_INVESTOR "، والحصول على علامة «مؤسّسة ناشئة» الوطنية رقم SL-20-0912."}}},
    {"🇩🇿 2021",
     {{"<em>Souk Pilot</em> and <em>Medina Maps</em>", "<em>Souk Pilot</em> et <em>Medina Maps</em>",
       "<em>Souk Pilot</em> و<em>Medina Maps</em>"}},
     NONE},
    {"🇩🇿 2022",
     {{"<em>Tessera</em> and <em>Oasis Health</em>", "<em>Tessera</em> et <em>Oasis Health</em>",
       "<em>Tessera</em> و<em>Oasis Health</em>"}},
     {{"Jury of Sahara Hack in Ghardaïa and a guest lecture at " VELMORA_OWNER_PARTNERS_UNIVERSITY " in Lyon.",
       "Jury de Sahara Hack à Ghardaïa et conférencier invité à l'" VELMORA_OWNER_PARTNERS_UNIVERSITY ", à Lyon.",
       "عضو لجنة تحكيم Sahara Hack في غرداية، ومحاضرة بدعوة من " VELMORA_OWNER_PARTNERS_UNIVERSITY " في ليون."}}},
    {"🇩🇿 2023",
     {{"Keynote at the <em>Medina Dev Summit</em>", "Conférence d'ouverture au <em>Medina Dev Summit</em>",
       "كلمة افتتاحية في <em>Medina Dev Summit</em>"}},
     {{"Named one of Maghreb Tech Review's 30 founders to watch in North Africa; " VELMORA_OWNER_STATISTICS_CERTIFICATE_PLATFORM " and Sahel Grid launch.",
       "Classé parmi les 30 fondateurs à suivre en Afrique du Nord par Maghreb Tech Review\u202F; lancement de " VELMORA_OWNER_STATISTICS_CERTIFICATE_PLATFORM " et de Sahel Grid.",
       "اختير ضمن «30 مؤسّسًا جديرًا بالمتابعة في شمال إفريقيا» في تصنيف Maghreb Tech Review؛ وأُطلقت منصّتا " VELMORA_OWNER_STATISTICS_CERTIFICATE_PLATFORM " وSahel Grid."}}},
    {"🇩🇿 2024",
     {{"<em>" VELMORA_OWNER_PARTNERS_AWARD "</em> laureate", "Lauréat du <em>" VELMORA_OWNER_PARTNERS_AWARD "</em>",
       "التتويج بجائزة <em>" VELMORA_OWNER_PARTNERS_AWARD "</em>"}},
     {{"Decision 24-318 for Quorix Ledger; Kasbah Pay opens under agreement 2024-117 with " VELMORA_OWNER_PARTNERS_BANK ".",
       "Décision n°\u00A024-318 pour Quorix Ledger\u202F; Kasbah Pay est lancé dans le cadre de la convention n°\u00A02024-117 avec " VELMORA_OWNER_PARTNERS_BANK ".",
       "القرار رقم \u206624-318\u2069 لفائدة Quorix Ledger؛ وانطلاق Kasbah Pay في إطار الاتفاقية رقم \u20662024-117\u2069 مع " VELMORA_OWNER_PARTNERS_BANK "."}}},
    {"🇫🇷 2024",
     {{"<em>Qalam 1.0</em> released in Paris", "<em>Qalam 1.0</em> présenté à Paris",
       "تقديم <em>Qalam 1.0</em> في باريس"}},
     NONE},
    {"🇩🇿 03.2025",
     {{"An essay on <em>Arabic type</em>", "Un essai sur la <em>typographie arabe</em>", "مقال عن <em>الحرف العربي الطباعي</em>"}},
     {{"\"Arabic deserves better than a fallback font\", published by Maghreb Tech Review.",
       "«\u202FL'arabe mérite mieux qu'une police de substitution\u202F», publié par Maghreb Tech Review.",
       "«العربية تستحقّ أفضل من خطّ احتياطي»، نُشر في Maghreb Tech Review."}}},
    {"🇳🇴 06.2025",
     {{"<em>Nordic Web Week</em> Founders Exchange", "Founders Exchange de la <em>Nordic Web Week</em>",
       "برنامج Founders Exchange ضمن <em>Nordic Web Week</em>"}},
     {{"Selected for the programme in Oslo: a talk and a workshop on bilingual Arabic/Latin interfaces.",
       "Sélectionné pour le programme à Oslo\u202F: une conférence et un atelier sur les interfaces bilingues arabe/latin.",
       "اختير للبرنامج في أوسلو: محاضرة وورشة عمل حول الواجهات ثنائية اللغة بالحرفين العربي واللاتيني."}}},
}};

// ---- page texts --------------------------------------------------------------

const LocalizedText TITLE_TAGLINE{{"Engineering the digital future", "Architecte de l'avenir numérique",
                                   "مهندس المستقبل الرقمي"}};

// Plain text with no tags in it. The city has one macro per language and the person's name a
// separate Arabic one, so each sentence must use the macro of its own script. The count of ten
// platforms is spelled out here, and again in the hero, the portfolio heading, the story and the
// Person block.
const LocalizedText DESCRIPTION{{
    VELMORA_OWNER_PERSON_NAME ", software engineer and founder of " VELMORA_OWNER_COMPANY_NAME " in " VELMORA_OWNER_ADDRESS_CITY ": ten digital platforms in production, open-source Arabic typesetting, and a site served by one compiled binary.",
    VELMORA_OWNER_PERSON_NAME ", ingénieur logiciel et fondateur de " VELMORA_OWNER_COMPANY_NAME " à " VELMORA_OWNER_ADDRESS_CITY_FRENCH "\u202F: dix plateformes numériques en production, la composition arabe en open source, et un site servi par un seul binaire compilé.",
    VELMORA_OWNER_PERSON_NAME_ARABIC "، مهندس برمجيات ومؤسّس " VELMORA_OWNER_COMPANY_NAME " في " VELMORA_OWNER_ADDRESS_CITY_ARABIC ": عشر منصّات رقمية قيد التشغيل، وتنضيد عربي مفتوح المصدر، وموقع يقدّمه ملفّ تنفيذي واحد مُصرَّف.",
}};

// Fixed text, including the year; it is not derived from the clock. Its N° is independent of the
// section numbers.
const LocalizedText ISSUE_MARKER{{"N° 01 · 2026 · DZ", "N° 01 · 2026 · DZ", "العدد 01 · 2026 · DZ"}};
// The ampersand in the English text is written bare because write_partners escapes this label. In
// a field appended as markup it would have to be an entity.
const LocalizedText PARTNERS_LABEL{{"Partners & recognition", "Partenaires et distinctions", "الشركاء والتكريمات"}};
// The server contributes only this line and an empty infra-status element after it; write_body has
// no status of any site to print.
const LocalizedText INFRA_LINE{{"Live · " VELMORA_OWNER_COMPANY_NAME " production sites, probed from your browser",
                                "En direct · les sites de production de " VELMORA_OWNER_COMPANY_NAME ", sondés depuis votre navigateur",
                                "مباشر · منصّات " VELMORA_OWNER_COMPANY_NAME " قيد التشغيل، يفحصها متصفّحك"}};

// Plain text whose parts are divided by a middle dot. write_hero escapes it and then runs
// bind_separators over it, so the dots should keep the same form as in the card metrics: a space
// on either side.
const LocalizedText HERO_KICKER{{"Software engineer · Founder of " VELMORA_OWNER_COMPANY_NAME " · " VELMORA_OWNER_ADDRESS_CITY,
                                 "Ingénieur logiciel · Fondateur de " VELMORA_OWNER_COMPANY_NAME " · " VELMORA_OWNER_ADDRESS_CITY_FRENCH,
                                 "مهندس برمجيات · مؤسّس " VELMORA_OWNER_COMPANY_NAME " · " VELMORA_OWNER_ADDRESS_CITY_ARABIC}};
// The same sentence as TITLE_TAGLINE, with one word in em. The two are separate literals, so they
// have to be edited together, or the heading and the name in the ProfilePage block drift apart.
// Because write_hero also stores this text in an attribute, it should stay a short inline
// fragment.
const LocalizedText HERO_TITLE{{"Engineering the <em>digital</em> future", "Architecte de l'avenir <em>numérique</em>",
                                "مهندس <em>المستقبل</em> الرقمي"}};
// Appended as markup, so the strong tags take effect. The paragraph gets the class deck, which the
// ProfilePage block names among the passages suited to being read aloud; the text should therefore
// make sense when heard alone.
const LocalizedText HERO_DECK{{
    "Founder and managing partner of <strong>" VELMORA_OWNER_COMPANY_NAME "</strong>. Ten platforms in production, built in " VELMORA_OWNER_ADDRESS_CITY " for the Maghreb and the world, in Arabic, French and English.",
    "Fondateur et gérant de <strong>" VELMORA_OWNER_COMPANY_NAME "</strong>. Dix plateformes en production, conçues à " VELMORA_OWNER_ADDRESS_CITY_FRENCH " pour le Maghreb et le monde, en arabe, en français et en anglais.",
    "مؤسّس <strong>" VELMORA_OWNER_COMPANY_NAME "</strong> ومسيّرها. عشر منصّات قيد التشغيل، صُمّمت في " VELMORA_OWNER_ADDRESS_CITY_ARABIC " للمغرب العربي وللعالم، بالعربية والفرنسية والإنجليزية.",
}};
// The number is text and the noun is chosen by hand to suit it. Arabic makes this matter: counts
// from 3 to 10 take a plural, as with the 10 here, while 14 takes a singular in the accusative.
// Moving from 10 to 11 therefore changes the noun as well as the digits. The 14 is repeated in the
// last entry of the ItemList block.
const std::array<HeroCount, 3> HERO_COUNTS{{
    {"10", {{"platforms", "plateformes", "منصّات"}}},
    {"3", {{"languages", "langues", "لغات"}}},
    {"14", {{"open repositories", "dépôts open source", "مستودعًا مفتوحًا"}}},
}};
// Printed after the counts in the same row. Neither label nor value is translated, so only
// abbreviations and numbers that read alike in the three languages fit here.
const std::array<HeroFact, 2> HERO_FACTS{{
    {"EST.", "2019"},
    {"D-U-N-S", owner::COMPANY_DUNS},
}};
// Fixed text; the size is not read from the image. The ProfilePage block gives the same 640 by 640
// for the portrait, so replacing the picture with another size affects both.
const std::string_view CONSOLE_TITLE = "subject.raw — 640×640";
// The values belong to the keys subject, discipline, alma_mater, company and base in write_hero,
// matched by position alone. Inserting or swapping one here without the same change there puts a
// value beside the wrong key, with no error at compile time.
const std::array<std::string_view, 5> HUD_VALUES{
    owner::PERSON_NAME_CAPITALS, "software engineering", "UNST · " VELMORA_OWNER_ADDRESS_CITY " · 2014", VELMORA_OWNER_COMPANY_LEGAL_NAME, VELMORA_OWNER_ADDRESS_CITY " · DZ",
};
// Follows the previous render time and its unit in the last line but one of the panel, so it has
// to read as the tail of that line.
const std::string_view HUD_RENDER_LABEL = "native binary";

// The fields of a SectionHeader are number, eyebrow, heading and sub. Only the heading is appended
// as markup, so em and br belong there; the other three are escaped by write_section_header. The
// number is typed, not counted, and must match the section's place in write_body.
const SectionHeader STORY{
    "N° 01",
    {{"The founder", "Le fondateur", "المؤسس"}},
    {{"Built in <em>" VELMORA_OWNER_ADDRESS_CITY "</em>, for the world", "Conçu à <em>" VELMORA_OWNER_ADDRESS_CITY_FRENCH "</em>, pour le monde",
      "صُمِّم في <em>" VELMORA_OWNER_ADDRESS_CITY_ARABIC "</em>، للعالم"}},
    {{"Engineer, founder and managing partner of " VELMORA_OWNER_COMPANY_LEGAL_NAME ".",
      "Ingénieur, fondateur et gérant de " VELMORA_OWNER_COMPANY_LEGAL_NAME ".", "مهندس، ومؤسّس " VELMORA_OWNER_COMPANY_LEGAL_NAME " ومسيّرها."}},
};
// The br gives the heading two lines in each language. "Ten" has to agree with the number of rows
// in PORTFOLIO and with the figure in HERO_COUNTS.
const SectionHeader PORTFOLIO_HEADER{
    "N° 02",
    {{"The portfolio", "Le portefeuille", "الأعمال"}},
    {{"Ten platforms,<br><em>in production</em>", "Dix plateformes,<br><em>en production</em>",
      "عشر منصّات،<br><em>قيد التشغيل</em>"}},
    {{"From e-invoicing to solar micro-grids: software that people across the Maghreb use every day.",
      "De la facturation électronique aux micro-réseaux solaires\u202F: des logiciels utilisés chaque jour dans tout le Maghreb.",
      "من الفوترة الإلكترونية إلى الشبكات الشمسية المصغّرة: برمجيات يستعملها الناس يوميًا في أنحاء المغرب العربي."}},
};
// Printed by write_television, which opens the section itself and asks only for the header. With
// NONE as the subtitle, the section goes straight from its heading to the clip.
const SectionHeader TELEVISION{
    "N° 03",
    {{"Television & media", "Télévision & médias", "التلفزيون والإعلام"}},
    {{"On <em>Zellige TV</em>", "Sur <em>Zellige TV</em>", "على قناة <em>Zellige TV</em>"}},
    NONE,
};
// In the French subtitle the elided "d'" is glued to the city macro. That is correct only while
// the French name starts with a vowel or a silent h; for another city it would have to become "de
// " with a space. The story text uses the same elision.
const SectionHeader PRESS{
    "N° 04",
    {{"Public record", "Dossier public", "السجلّ العام"}},
    {{"On stage, <em>in public</em>", "Sur scène, <em>en public</em>", "على المنصّة، <em>أمام الجمهور</em>"}},
    {{"Launches, keynotes, juries and lectures, from " VELMORA_OWNER_ADDRESS_CITY " to Oslo.",
      "Lancements, conférences d'ouverture, jurys et interventions universitaires, d'" VELMORA_OWNER_ADDRESS_CITY_FRENCH " à Oslo.",
      "حفلات إطلاق وكلمات افتتاحية ولجان تحكيم ومحاضرات، من " VELMORA_OWNER_ADDRESS_CITY_ARABIC " إلى أوسلو."}},
};
// In Arabic the word "and" is a single letter joined to the word after it, so the em tag covers
// both; in English and French it starts after the conjunction.
const SectionHeader MEDIA{
    "N° 05",
    {{"Recognition & media library", "Reconnaissance & médiathèque", "التكريم والمكتبة الإعلاميّة"}},
    {{"Talks and <em>recognition</em>", "Conférences et <em>distinctions</em>", "محاضرات <em>وتكريمات</em>"}},
    NONE,
};
// The number in the heading is the row count of TIMELINE, written as a word. write_body opens this
// section without an id, so no link can point to it.
const SectionHeader CHRONOLOGY{
    "N° 06",
    {{"Chronology", "Chronologie", "التسلسل الزمني"}},
    {{"Ten <em>milestones</em>", "Dix <em>jalons</em>", "عشر <em>محطّات</em>"}},
    NONE,
};
// Arabic again places the em tag before the joined conjunction, as in the MEDIA heading.
const SectionHeader WRITING{
    "N° 07",
    {{"Writing", "Écrits", "كتابات"}},
    {{"On type and <em>software</em>", "Sur la typographie et le <em>logiciel</em>", "عن الحرف الطباعي <em>والبرمجيات</em>"}},
    NONE,
};
// The last number held in these tables; the contact section's N° 09 is a literal inside
// write_contact. The subtitle promises that the executable contains every page, document and
// image, which has to stay true of how assets are delivered.
const SectionHeader DOWNLOAD{
    "N° 08",
    {{"Download the binary", "Télécharger le binaire", "حمّل الملفّ التنفيذي"}},
    {{"Take the <em>server</em> home", "Emportez le <em>serveur</em>", "خُذ <em>الخادم</em> معك"}},
    {{"This whole site is one executable: every page, document and image inside. Download it and run it on your own machine.",
      "Tout ce site tient dans un seul exécutable, avec chaque page, chaque document et chaque image. Téléchargez-le et lancez-le sur votre machine.",
      "هذا الموقع كلّه ملفّ تنفيذي واحد يضمّ كلّ صفحة ووثيقة وصورة. حمّله وشغّله على جهازك."}},
};

// Each entry becomes one p element and is appended as markup, so its tags must be inline and
// closed within the same string. The customer and learner figures also stand in the PORTFOLIO
// metrics, grouped with a comma in English and Arabic and a narrow space in French. In the second
// paragraph the Arabic text spells out the incubator's name by hand, so it does not follow a
// change of the macro.
const std::array<LocalizedText, 3> STORY_PARAGRAPHS{{
    {{"<strong>" VELMORA_OWNER_PERSON_NAME "</strong> is a software engineer from " VELMORA_OWNER_ADDRESS_CITY ". He qualified as a <em>state engineer</em> in software engineering at the Université Numidia des Sciences et Technologies in 2014, and works in Arabic, French and English.",
      "<strong>" VELMORA_OWNER_PERSON_NAME "</strong> est ingénieur logiciel, originaire d'" VELMORA_OWNER_ADDRESS_CITY_FRENCH ". <em>Ingénieur d'État</em> en génie logiciel (UNST, 2014), il travaille en arabe, en français et en anglais.",
      "<strong>" VELMORA_OWNER_PERSON_NAME_ARABIC "</strong> مهندس برمجيات من " VELMORA_OWNER_ADDRESS_CITY_ARABIC ". تخرّج <em>مهندس دولة</em> في هندسة البرمجيات من جامعة نوميديا للعلوم والتكنولوجيا سنة 2014، ويعمل بالعربية والفرنسية والإنجليزية."}},
    {{"In 2019 he founded <strong>" VELMORA_OWNER_COMPANY_NAME "</strong> in the " VELMORA_OWNER_PARTNERS_INCUBATOR " on the university campus. The company has since put ten platforms into production, from <em>Quorix Ledger</em>, the e-invoicing service of 1,200 companies, to <em>" VELMORA_OWNER_STATISTICS_CERTIFICATE_PLATFORM "</em>, where 26,000 learners study in three languages.",
      "En 2019, il fonde <strong>" VELMORA_OWNER_COMPANY_NAME "</strong> au " VELMORA_OWNER_PARTNERS_INCUBATOR ", sur le campus de l'université. L'entreprise a depuis mis dix plateformes en production, de <em>Quorix Ledger</em>, la facturation électronique de 1\u202F200 entreprises, à <em>" VELMORA_OWNER_STATISTICS_CERTIFICATE_PLATFORM "</em>, où 26\u202F000 apprenants se forment en trois langues.",
      "في سنة 2019 أسّس <strong>" VELMORA_OWNER_COMPANY_NAME "</strong> داخل حاضنة Tassili في الحرم الجامعي. ومنذ ذلك الحين وضعت الشركة عشر منصّات قيد التشغيل، من <em>Quorix Ledger</em> للفوترة الإلكترونية التي تعتمدها 1,200 شركة، إلى <em>" VELMORA_OWNER_STATISTICS_CERTIFICATE_PLATFORM "</em> حيث يدرس 26,000 متعلّم بثلاث لغات."}},
    {{"He builds software that treats Arabic as a first language, not a fallback: the <em>Qalam</em> typesetting engine, the <em>Tessera</em> design system, and this site, served by one open-source binary you can download.",
      "Il construit des logiciels qui traitent l'arabe comme une langue à part entière, et non comme un pis-aller\u202F: le moteur de composition <em>Qalam</em>, le design system <em>Tessera</em>, et ce site, servi par un seul binaire open source que vous pouvez télécharger.",
      "يبني برمجيات تعامل العربية لغةً أولى لا حلًّا احتياطيًا: محرّك التنضيد <em>Qalam</em>، ونظام التصميم <em>Tessera</em>، وهذا الموقع الذي يقدّمه ملفّ تنفيذي واحد مفتوح المصدر يمكنك تحميله."}},
}};

// Appended as markup inside a blockquote, with the signature added by write_quote, so the text
// needs neither quotation marks nor a name. The span must close within the string, or its styling
// would run on into the rest of the page.
const LocalizedText FIRST_QUOTE{{
    "Software for the Maghreb should be <span class=\"high\">built in the Maghreb</span>, in the languages people actually speak.",
    "Les logiciels pour le Maghreb devraient être <span class=\"high\">conçus au Maghreb</span>, dans les langues que l'on y parle vraiment.",
    "برمجيات المغرب العربي ينبغي أن <span class=\"high\">تُصنع في المغرب العربي</span>، وباللغات التي يتكلّمها الناس فعلًا.",
}};
// Handled like the first quotation, but placed between the media grid and the chronology. In
// French the highlighted span includes the quantifier, since the noun cannot stand alone there.
const LocalizedText SECOND_QUOTE{{
    "A page should cost <span class=\"high\">microseconds</span>, and anyone should be able to read the code that makes it.",
    "Une page devrait coûter <span class=\"high\">quelques microsecondes</span>, et chacun devrait pouvoir lire le code qui la produit.",
    "ينبغي ألّا تكلّف الصفحة سوى <span class=\"high\">ميكروثوانٍ</span>، وأن يستطيع أيّ شخص قراءة الشيفرة التي تولّدها.",
}};

const LocalizedText TV_SOURCE{{"Zellige TV · Bâtisseurs du numérique · 2024", "Zellige TV · Bâtisseurs du numérique · 2024",
                               "قناة Zellige TV · برنامج \u2068«Bâtisseurs du numérique»\u2069 · 2024"}};
// The highlighted half of this sentence is also the title of the last MEDIA_VIDEOS row, where it
// stands in quotation marks and without tags. Rewording one calls for rewording the other.
const LocalizedText TV_QUOTE{{
    "We don't have to import the future; <span class=\"high\">we can engineer it here.</span>",
    "Nous n'avons pas à importer l'avenir\u202F: <span class=\"high\">nous pouvons le concevoir ici.</span>",
    "لسنا مضطرّين إلى استيراد المستقبل، <span class=\"high\">بل بوسعنا أن نهندسه هنا.</span>",
}};
// Shown under the name, on its own line. It is escaped, so it cannot carry the strong tag that the
// hero text puts around the company.
const LocalizedText TV_ROLE{{"Founder, " VELMORA_OWNER_COMPANY_NAME, "Fondateur de " VELMORA_OWNER_COMPANY_NAME, "مؤسّس " VELMORA_OWNER_COMPANY_NAME}};
// Used for the text link, the picture link and the thumbnail of the television section. Both links
// take the short-form path, so an ordinary video id does not belong here.
const std::string_view TV_CLIP_ID = "Zt7qR4eMc9F";
// The accessible name of the picture link. An aria-label replaces what a link contains, so a
// screen reader announces this instead of the image's alt text. It is English on all three pages.
const std::string_view TV_CLIP_LABEL = "Zellige TV interview excerpt";
// Describes the thumbnail itself, where the label above names the link around it.
const std::string_view TV_CLIP_ALT = VELMORA_OWNER_PERSON_NAME " on Zellige TV, 2024";

// Not one of the rows in MEDIA_VIDEOS, so this clip appears only in the recognition block. It is
// linked by the short-form path, like the television clip.
const std::string_view RECOGNITION_CLIP_ID = "Mk2wF6nTq8B";
const std::string_view RECOGNITION_CLIP_ALT = VELMORA_OWNER_PARTNERS_AWARD " 2024 ceremony";
// In Arabic the isolate ends before the middle dot. Without it, the dot and the year would attach
// to the Latin name and be laid out left to right with it.
const LocalizedText RECOGNITION_LABEL{{VELMORA_OWNER_PARTNERS_AWARD " · 2024", VELMORA_OWNER_PARTNERS_AWARD " · 2024",
                                       "جائزة \u2068" VELMORA_OWNER_PARTNERS_AWARD "\u2069 · 2024"}};
// Appended as markup inside an h3, unlike the label above it and the text below it, which are both
// escaped.
const LocalizedText RECOGNITION_HEADING{{"Laureate for <em>Quorix Ledger</em>", "Lauréat avec <em>Quorix Ledger</em>",
                                         "تتويج <em>Quorix Ledger</em>"}};
const LocalizedText RECOGNITION_TEXT{{
    "Decision 24-318: the jury recognised the e-invoicing platform that 1,200 client companies use.",
    "Décision n°\u00A024-318\u202F: le jury a distingué la plateforme de facturation électronique utilisée par 1\u202F200 entreprises clientes.",
    "القرار رقم \u206624-318\u2069: كرّمت لجنة التحكيم منصّة الفوترة الإلكترونية التي تعتمدها 1,200 شركة عميلة.",
}};
// Written into a div and not a heading element, so it adds no level to the page outline.
const LocalizedText MEDIA_HEADING{{"Talks, panels and interviews", "Conférences, tables rondes et entretiens",
                                   "محاضرات وندوات ومقابلات"}};

// Serves three times: as the target of the teaser link and as both the identifier and the address
// in the Article block. Changing it therefore also changes the article's identity for consumers of
// that block.
const std::string_view ARTICLE_URL = "https://maghrebtech.example/2025/03/arabic-deserves-better-than-a-fallback-font";
// The month is written out per language and typed by hand; the Article block carries the full date
// separately, and the two must agree.
const LocalizedText ARTICLE_SOURCE{{"Maghreb Tech Review · March 2025", "Maghreb Tech Review · mars 2025",
                                    "Maghreb Tech Review · مارس 2025"}};
// The English entry is also the headline in the Article block, so an edit here reaches the
// structured data by itself. The timeline quotes the headline in its own strings, which do not
// follow.
const LocalizedText ARTICLE_HEADLINE{{"Arabic deserves better than a fallback font",
                                      "L'arabe mérite mieux qu'une police de substitution",
                                      "العربية تستحقّ أفضل من خطّ احتياطي"}};
// Shown on the page only. The Article block has a shorter English description of its own, which
// needs a separate edit when the summary changes its meaning.
const LocalizedText ARTICLE_SUMMARY{{
    "Why Arabic interfaces still break, and what it takes to set the script properly on the web: shaping, justification and direction.",
    "Pourquoi les interfaces en arabe s'affichent encore mal, et ce qu'il faut pour composer cette écriture correctement sur le web\u202F: formes contextuelles, justification et sens d'écriture.",
    "لماذا ما زالت الواجهات العربية تختلّ، وما الذي يتطلّبه تنضيد هذا الخطّ كما ينبغي على الويب: تشكيل الحروف والضبط واتجاه الكتابة.",
}};
// The arrow points the way the reader moves on: right in English and French, left in Arabic. It is
// a different character in the string and not mirrored by the page direction.
const LocalizedText ARTICLE_READ{{"Read the article →", "Lire l'article →", "اقرأ المقال ←"}};

// Appended as markup in an h2. Apostrophes are harmless there; an ampersand would need its entity
// form.
const LocalizedText CONTACT_HEADING{{"Let's build it <em>here</em>", "Construisons-le <em>ici</em>",
                                     "لنبنِه <em>هنا</em>"}};
// The text of the footer link to the source repository. It is escaped and has no translations, so
// it is limited to names and a licence identifier.
const std::string_view FOOTER_ENGINE_LABEL = "C++20 · Boost.Beast · html-writer — AGPL-3.0 ⚡";

// clang-format on

// ---- structured data -----------------------------------------------------------

std::vector<nlohmann::json> structured_data() {
    using nlohmann::json;
    // structured_data takes no language: the blocks are the same for the three translations, with
    // English prose. Blocks refer to one another by "@id" strings made from the origin below. The
    // origin is copied into a std::string because string_view has no + operator for joining with
    // the path suffixes.
    const std::string origin(ORIGIN);
    // A fragment identifier that serves as a name; it needs no element with that id on the page.
    // The Person block is published under it and the other blocks point to it, so they must share
    // this one variable.
    const std::string person = origin + "/#person";
    // Built on the company's origin and not this site's, so the organisation has one identity that
    // its own site can use as well.
    const std::string org = std::string(COMPANY_ORIGIN) + "/#organization";
    // Shared by the Person and ProfilePage blocks; the hero loads the same file by its relative
    // path.
    const std::string portrait = origin + "/img/portrait.jpg";
    // A braced list whose members are all pairs starting with a string becomes a JSON object, so
    // this is an object with the single key "@id". It lets a block name the person without
    // repeating the details.
    const json person_ref = {{"@id", person}};
    // Used in alumniOf. The credential further down describes the same institution in its own
    // literals, with "url" in place of "sameAs", so a change of name concerns both.
    const json unst = {{"@type", "CollegeOrUniversity"},
                       {"name", "Université Numidia des Sciences et Technologies"},
                       {"sameAs", "https://unst.example"}};

    // Filled from top to bottom; the order of the push_back calls is the order the caller
    // receives.
    std::vector<json> blocks;
    // The full description of the person, to which the references in later blocks resolve.
    // nlohmann::json keeps object keys sorted, so the order of the lines here does not affect the
    // output. json::array is spelled out for lists, because plain braces turn a list made up of
    // string-led pairs into an object. The organisation is described inside worksFor, and its
    // "@id" there is the one the founder entry uses.
    blocks.push_back({
        {"@context", "https://schema.org"},
        {"@type", "Person"},
        {"@id", person},
        {"alternateName", json::array({NAME_ARABIC, NAME_CAPITALS})},
        {"alumniOf", json::array({unst,
                                  {{"@type", "EducationalOrganization"},
                                   {"name", VELMORA_OWNER_PARTNERS_INCUBATOR},
                                   {"sameAs", "https://tassili-incubator.example"}}})},
        {"award",
         json::array({VELMORA_OWNER_PARTNERS_AWARD " 2024 — laureate, decision 24-318",
                      "Maghreb Tech Review — 30 founders to watch in North Africa, 2023",
                      "Nordic Web Week Founders Exchange, Oslo, 2025", "National start-up label SL-20-0912, 2020"})},
        {"description", "Algerian software engineer, founder and managing partner of " VELMORA_OWNER_COMPANY_LEGAL_NAME
                        " in " VELMORA_OWNER_ADDRESS_CITY "; ten digital "
                        "platforms in production."},
        {"email", EMAIL},
        {"familyName", FAMILY_NAME},
        {"founder", {{"@id", org}}},
        {"givenName", GIVEN_NAME},
        {"hasCredential", json::array({{{"@type", "EducationalOccupationalCredential"},
                                        {"credentialCategory", "Diploma"},
                                        {"name", "State engineer in software engineering, 2014"},
                                        {"recognizedBy",
                                         {{"@type", "CollegeOrUniversity"},
                                          {"name", "Université Numidia des Sciences et Technologies"},
                                          {"url", "https://unst.example"}}}}})},
        {"image", portrait},
        {"jobTitle", "Software engineer and founder"},
        {"knowsAbout",
         json::array({"Software engineering", "SaaS platforms", "E-invoicing", "Payment systems", "Arabic typesetting",
                      "Bilingual interface design", "Offline-first applications", "C++"})},
        {"knowsLanguage", json::array({"ar", "fr", "en"})},
        {"name", NAME_LATIN},
        {"nationality", {{"@type", "Country"}, {"name", "Algeria"}}},
        {"sameAs", json::array({VELMORA_OWNER_ORIGINS_COMPANY, "https://ledger." VELMORA_OWNER_ORIGINS_COMPANY_HOST,
                                VELMORA_OWNER_PRODUCTS_SOUK_PILOT, VELMORA_OWNER_PRODUCTS_MEDINA_MAPS,
                                "https://tessera." VELMORA_OWNER_ORIGINS_COMPANY_HOST,
                                VELMORA_OWNER_PRODUCTS_KASBAH_PAY, "https://oasis." VELMORA_OWNER_ORIGINS_COMPANY_HOST,
                                VELMORA_OWNER_PRODUCTS_NAKHLA_LEARN, owner::LINKS_CODE, owner::LINKS_SOURCE_REPOSITORY,
                                owner::LINKS_SOCIAL, owner::LINKS_NOTES, owner::LINKS_DIRECTORY})},
        {"telephone", owner::CONTACT_PHONE_HYPHENS},
        {"url", origin + "/"},
        {"worksFor",
         {{"@id", org},
          {"@type", "Organization"},
          {"duns", owner::COMPANY_DUNS},
          {"identifier", "RC " VELMORA_OWNER_COMPANY_REGISTRATION},
          {"legalName", VELMORA_OWNER_COMPANY_LEGAL_NAME},
          {"name", VELMORA_OWNER_COMPANY_NAME},
          {"taxID", owner::COMPANY_TAX_ID},
          {"url", COMPANY_ORIGIN}}},
    });
    // The speakable selectors point into the markup of the page writer: h1 and p.deck come from
    // write_hero, and ".pull blockquote" from write_quote. Renaming those classes there leaves the
    // selectors matching nothing. The views in the name are converted to std::string first so that
    // + can join them. Height and width are numbers in the JSON, not strings.
    blocks.push_back({
        {"@context", "https://schema.org"},
        {"@type", "ProfilePage"},
        {"@id", origin + "/#profilepage"},
        {"about", person_ref},
        {"inLanguage", json::array({"en", "fr", "ar"})},
        {"mainEntity", person_ref},
        {"name", std::string(NAME_LATIN) + " — " + std::string(TITLE_TAGLINE[Language::en])},
        {"primaryImageOfPage", {{"@type", "ImageObject"}, {"contentUrl", portrait}, {"height", 640}, {"width", 640}}},
        {"speakable",
         {{"@type", "SpeakableSpecification"}, {"cssSelector", json::array({"h1", "p.deck", ".pull blockquote"})}}},
        {"url", origin + "/"},
    });
    // Author and publisher are both references to the person, so their details live in the first
    // block alone. The language list repeats the translations the page offers and grows with them.
    blocks.push_back({
        {"@context", "https://schema.org"},
        {"@type", "WebSite"},
        {"@id", origin + "/#website"},
        {"author", person_ref},
        {"inLanguage", json::array({"en", "fr", "ar"})},
        {"name", NAME_LATIN},
        {"publisher", person_ref},
        {"url", origin + "/"},
    });
    {
        // The platforms in production plus the code host that holds the open
        // source work; Erg Analytics, the newest, gives way to the latter.
        const std::array<std::pair<const char*, const char*>, 10> items{{
            {"Quorix Ledger", "https://ledger." VELMORA_OWNER_ORIGINS_COMPANY_HOST},
            {"Souk Pilot", VELMORA_OWNER_PRODUCTS_SOUK_PILOT},
            {"Medina Maps", VELMORA_OWNER_PRODUCTS_MEDINA_MAPS},
            {"Tessera", "https://tessera." VELMORA_OWNER_ORIGINS_COMPANY_HOST},
            {"Kasbah Pay", VELMORA_OWNER_PRODUCTS_KASBAH_PAY},
            {"Oasis Health", "https://oasis." VELMORA_OWNER_ORIGINS_COMPANY_HOST},
            {VELMORA_OWNER_STATISTICS_CERTIFICATE_PLATFORM, VELMORA_OWNER_PRODUCTS_NAKHLA_LEARN},
            {"Sahel Grid", VELMORA_OWNER_PRODUCTS_SAHEL_GRID},
            {"Atlas Desk", VELMORA_OWNER_PRODUCTS_ATLAS_DESK},
            {"Open source — 14 public repositories", VELMORA_OWNER_LINKS_CODE},
        }};
        // Starts as an explicit empty array. A default json value is null, and would be written as
        // null and not as [] if the loop added nothing.
        json list = json::array();
        // Positions count from 1, so the ten rows receive 1 to 10 in table order.
        int position = 1;
        // Each pair is unpacked into its name and address. The position is raised as it is used,
        // so moving a row in the table renumbers the list by itself.
        for (const auto& [name, url] : items)
            list.push_back({{"@type", "ListItem"}, {"name", name}, {"position", position++}, {"url", url}});
        // The count is a literal and has to follow the size of the items array. The fragment in
        // the "@id" is also the id that write_body gives the portfolio section, so this identifier
        // leads to a real place on the page.
        blocks.push_back({
            {"@context", "https://schema.org"},
            {"@type", "ItemList"},
            {"@id", origin + "/#solutions"},
            {"itemListElement", list},
            {"numberOfItems", 10},
        });
    }
    {
        // Each row is a step name and its explanation, in the order the steps are carried out. The
        // contact address is joined in as a macro, since these are const char pointers into fixed
        // literals and cannot be put together at run time.
        const std::array<std::pair<const char*, const char*>, 6> steps{{
            {"First contact", "Write to " VELMORA_OWNER_CONTACT_EMAIL " with the problem, the users and the deadline."},
            {"Discovery call", "A one-hour call to agree on scope, languages and constraints."},
            {"Written proposal", "A fixed-scope proposal with milestones, price and acceptance criteria."},
            {"Iterative build", "Working software every week, deployed to a staging site you can try."},
            {"Acceptance", "Tests against the agreed criteria in Arabic, French and English."},
            {"Certified delivery", "Production launch with handover documentation and a signed acceptance record."},
        }};
        // The enclosing braces give this list and its counter their own scope, so they can reuse
        // the names of the previous block without carrying over its values.
        json list = json::array();
        int position = 1;
        // Works like the platform list, but writes HowToStep entries with a text in place of an
        // address; the six rows get positions 1 to 6.
        for (const auto& [name, text] : steps)
            list.push_back({{"@type", "HowToStep"}, {"name", name}, {"position", position++}, {"text", text}});
        blocks.push_back({
            {"@context", "https://schema.org"},
            {"@type", "HowTo"},
            {"@id", origin + "/#howto"},
            {"description", "How a software engagement with " VELMORA_OWNER_COMPANY_NAME
                            " runs, from first contact to certified delivery."},
            {"name", "Working with " VELMORA_OWNER_COMPANY_NAME},
            {"step", list},
            {"totalTime", "PT24H"},
        });
    }
    // Describes the file that the hero button plays. "PT7S" is an ISO 8601 duration of seven
    // seconds, and write_hero shows the same length as 0:07 in two places: the initial label and
    // the reset function. A new recording means changing all three, plus the spoken words quoted
    // in the description. The #audio fragment gives the description an identity apart from the
    // file itself.
    blocks.push_back({
        {"@context", "https://schema.org"},
        {"@type", "AudioObject"},
        {"@id", origin + "/audio/intro.mp3#audio"},
        {"contentUrl", origin + "/audio/intro.mp3"},
        {"creator", person_ref},
        {"description",
         VELMORA_OWNER_PERSON_NAME " introduces himself in his own voice: \"Hello, I'm " VELMORA_OWNER_PERSON_NAME
                                   ", founder of " VELMORA_OWNER_COMPANY_NAME ". I "
                                   "build software for the Maghreb and the world. Welcome.\""},
        {"duration", "PT7S"},
        {"encodingFormat", "audio/mpeg"},
        {"inLanguage", "en"},
        {"license", VELMORA_OWNER_ORIGINS_COMPANY "/legal"},
        {"name", VELMORA_OWNER_PERSON_NAME " — Founder voice intro"},
        {"uploadDate", "2026-05-16T03:00:00+01:00"},
    });
    // The identifier is the article's own address on the publisher's site and not a fragment of
    // this one, because the article is published there. The picture, in contrast, is served from
    // this site and is the file shown in the fourth row of PRESS_PHOTOS. The headline is taken
    // from the table, so it stays in step with the page.
    blocks.push_back({
        {"@context", "https://schema.org"},
        {"@type", "Article"},
        {"@id", ARTICLE_URL},
        {"author", person_ref},
        {"datePublished", "2025-03-12"},
        {"description", "Why Arabic interfaces still break, and what it takes to set the script properly on the web."},
        {"headline", ARTICLE_HEADLINE[Language::en]},
        {"image", origin + "/img/qalam-release.jpg"},
        {"inLanguage", "en"},
        {"publisher",
         {{"@type", "Organization"}, {"name", "Maghreb Tech Review"}, {"url", "https://maghrebtech.example"}}},
        {"url", ARTICLE_URL},
    });
    {
        // A row type local to this block. The members are pointers to string literals, so rows are
        // cheap and nothing needs to be freed.
        struct Service {
            // Ends up in the node's "@id", so it must be unique among the rows and use only
            // characters that are valid in a URL fragment. Changing one gives the service a new
            // identity.
            const char* slug;
            const char* name;
            // Becomes serviceType, a free description. The JSON "@type" is "Service" for all rows.
            const char* type;
            const char* url;
        };
        // Rows are filled by position in the order slug, name, type, url. All four have the same
        // C++ type, so a swap compiles without complaint.
        const std::array<Service, 6> services{{
            {"saas", "SaaS platform engineering", "Software development", VELMORA_OWNER_ORIGINS_COMPANY},
            {"e-invoicing", "E-invoicing and accounting", "Financial software",
             "https://ledger." VELMORA_OWNER_ORIGINS_COMPANY_HOST},
            {"payments", "Payment gateway integration", "Payment processing", VELMORA_OWNER_PRODUCTS_KASBAH_PAY},
            {"arabic-typesetting", "Arabic typesetting and bilingual interfaces", "Typography engineering",
             "https://qalam." VELMORA_OWNER_ORIGINS_COMPANY_HOST},
            {"offline-maps", "Offline-first mapping", "Geographic information systems",
             VELMORA_OWNER_PRODUCTS_MEDINA_MAPS},
            {"e-learning", "E-learning and verifiable certificates", "Educational technology",
             VELMORA_OWNER_PRODUCTS_NAKHLA_LEARN},
        }};
        json graph = json::array();
        // The slug saas, for instance, gives an identifier ending in "/#service-saas". The sum
        // starts with a std::string, which is what makes joining the two literals possible. The
        // provider is the person and not the organisation.
        for (const Service& s : services)
            graph.push_back({{"@id", origin + "/#service-" + s.slug},
                             {"@type", "Service"},
                             {"areaServed", {{"@type", "Country"}, {"name", "Algeria"}}},
                             {"name", s.name},
                             {"provider", person_ref},
                             {"serviceType", s.type},
                             {"url", s.url}});
        // The services travel as one block: "@graph" puts the six nodes under a single "@context"
        // instead of repeating it in six blocks.
        blocks.push_back({{"@context", "https://schema.org"}, {"@graph", graph}});
    }
    // The trail has a single step, the root page itself. json::array keeps the element a list
    // holding one object, the same shape a longer trail would have.
    blocks.push_back({
        {"@context", "https://schema.org"},
        {"@type", "BreadcrumbList"},
        {"itemListElement",
         json::array({{{"@type", "ListItem"}, {"item", origin + "/"}, {"name", NAME_LATIN}, {"position", 1}}})},
    });
    // Nine blocks, each with its own "@context", so each can be written out and read independently
    // of the others.
    return blocks;
}

}  // namespace velmora::content
