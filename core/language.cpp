/*
 * Keeps the table of interface texts, which starts with built-in defaults and is overwritten from
 * a language file. CLanguage::Load has Open find a document, falling back step by step to the
 * built-in text, then Parse copies the known keys into the table, and Load rebrands the result.
 * Apart from English, only languages that ScanLanguageFiles has marked can be chosen as the
 * default, so the scan belongs before Load. The tables are shared by the whole process and have no
 * lock.
 */
#include "core/language.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <unordered_map>

#include "core/paths.h"
#include "platform/profile.h"

// May be null: the two Chinese checks below test it before asking for its code.
CLanguage* g_language = nullptr;

namespace {

// This array and kDefaults expand the same list, so one index names the key and the default of the
// same text.
constexpr const char* kKeys[kLanguageTextCount] = {
#define HALVERN_TEXT_KEY(name, key, text) key,
    HALVERN_LANGUAGE_TEXTS(HALVERN_TEXT_KEY)
#undef HALVERN_TEXT_KEY
};

constexpr const char* kDefaults[kLanguageTextCount] = {
#define HALVERN_TEXT_DEFAULT(name, key, text) text,
    HALVERN_LANGUAGE_TEXTS(HALVERN_TEXT_DEFAULT)
#undef HALVERN_TEXT_DEFAULT
};

// The texts in force: the built-in defaults until a language is loaded.
std::vector<std::string>& Texts() {
    // Built on the first call, so code that runs during static initialization already finds the
    // defaults.
    static std::vector<std::string> texts(std::begin(kDefaults), std::end(kDefaults));
    return texts;
}

SharedDialogTexts& SharedTexts() {
    static SharedDialogTexts texts;
    return texts;
}

// The position of a row matters: menu ids, the availability flags and kEnglishRow all count on it,
// so a row inserted in the middle shifts them. The codes must match the names of the language
// files and can differ from system locale names, as cz_cz and jp_jp do.
constexpr LanguageRow kRows[kLanguageRowCount] = {
    {14337, "ar_ae", "Arabic"},
    {1026, "bg_bg", "Bulgarian"},
    {1038, "hu_hu", "Hungarian"},
    {1027, "ca_es", "Catalan"},
    {1029, "cz_cz", "Czech"},
    {1028, "zh_tw", "Chinese_Traditional"},
    {1030, "da_dk", "Danish"},
    {1043, "nl_nl", "Dutch"},
    {1033, "en_us", "English"},
    {1061, "et_ee", "Estonian"},
    {1035, "fi_fi", "Finnish"},
    {1036, "fr_fr", "French"},
    {1110, "gl_es", "Galician"},
    {1031, "de_de", "German"},
    {1032, "el_gr", "Greek"},
    {1040, "it_it", "Italian"},
    {1042, "ko_kr", "Korean"},
    {1062, "lv_lv", "Latvian"},
    {1063, "lt_lt", "Lithuanian"},
    {1044, "nb_no", "Norwegian"},
    {1045, "pl_pl", "Polish"},
    {2070, "pt_pt", "Portuguese"},
    {1046, "pt_br", "Portuguese_Brazilian"},
    {1048, "ro_ro", "Romanian"},
    {1049, "ru_ru", "Russian"},
    {1050, "sr_sr", "Serbian"},
    {1060, "sl_si", "Slovenian"},
    {1034, "es_es", "Spanish"},
    {11274, "es_ar", "Spanish (Argentina)"},
    {1053, "sv_se", "Swedish"},
    {1051, "sk_sk", "Slovak"},
    {1055, "tr_tr", "Turkish"},
    {1037, "he_il", "Hebrew"},
    {1041, "jp_jp", "Japanese"},
    {1054, "th_th", "Thai"},
    {32778, "va_es", "Valencian"},
};
// The position of en_us in kRows, counted from 0; it must follow when rows move.
constexpr int kEnglishRow = 8;
constexpr int kSimplifiedChineseId = 2052;
constexpr int kTraditionalChineseId = 1028;
constexpr const char kEnglishCode[] = "en_us";
// The product word of the texts, and the word users see.
constexpr const char kCoreWord[] = "Varnowen";
constexpr const char kBrandWord[] = "Halvern";

// Which rows have a file; English always has the built-in one.
bool* Available() {
    static bool available[kLanguageRowCount] = {};
    available[kEnglishRow] = true;
    return available;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
        text.replace(pos, from.size(), to);
        // Going on after the inserted text keeps a replacement that contains the searched word
        // from being replaced again. An empty `from` would match forever, so callers must pass a
        // word.
        pos += to.size();
    }
}

// An element's own text: its first child's when that is a text node.
std::string OwnText(XmlNode node) {
    std::string text;
    XmlGetText(node, text);
    return text;
}

// Parse calls this for each element it reads, also those that only group others; a name that is no
// key is ignored. A key the file lacks keeps the text it had.
void SetTextOfKey(const std::string& key, const std::string& text) {
    int index;
    if (FindLanguageKey(key, index)) Texts()[index] = text;
}

}  // namespace

const std::string& LanguageText(TextKey key) {
    return LanguageText(static_cast<int>(key));
}

const std::string& LanguageText(int index) {
    static const std::string empty;
    // The result is a reference, so a bad index needs an object that outlives the call. A
    // reference into the table shows the new text after the next Load.
    return index >= 0 && index < kLanguageTextCount ? Texts()[index] : empty;
}

const char* LanguageKey(int index) {
    return index >= 0 && index < kLanguageTextCount ? kKeys[index] : nullptr;
}

bool FindLanguageKey(const std::string& key, int& index) {
    // Built once, on the first lookup. Should a key occur twice, emplace keeps the lower index.
    static const std::unordered_map<std::string, int> lookup = [] {
        std::unordered_map<std::string, int> map;
        for (int i = 0; i < kLanguageTextCount; ++i) map.emplace(kKeys[i], i);
        return map;
    }();
    const auto it = lookup.find(key);
    if (it == lookup.end()) return false;
    index = it->second;
    return true;
}

const SharedDialogTexts& GetSharedDialogTexts() {
    return SharedTexts();
}

void ResetLanguageTablesForTest() {
    Texts().assign(std::begin(kDefaults), std::end(kDefaults));
    SharedTexts() = SharedDialogTexts();
    std::fill(Available(), Available() + kLanguageRowCount, false);
    Available()[kEnglishRow] = true;
}

const LanguageRow& GetLanguageRow(int row) {
    // A bad row gives English, so the reference is valid for any argument; GetLanguageNameByIndex
    // gives an empty name instead.
    return kRows[row >= 0 && row < kLanguageRowCount ? row : kEnglishRow];
}

std::string GetLanguageNameByIndex(int row) {
    if (row < 0 || row >= kLanguageRowCount || !Available()[row]) return {};
    return kRows[row].englishName;
}

int GetUserDefaultLanguageId() {
    const char* locale = nullptr;
    // The POSIX order: LC_ALL overrides LC_MESSAGES, which overrides LANG. An empty variable
    // counts as unset.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    if (!locale) return 1033;
    // "de_DE.UTF-8@euro" -> "de_de", modifier "euro".
    std::string text = locale;
    std::string modifier;
    if (const size_t at = text.find('@'); at != std::string::npos) {
        modifier = text.substr(at + 1);
        text.resize(at);
    }
    // Without a dot, find gives npos and substr keeps the whole text.
    text = text.substr(0, text.find('.'));
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    // Valencian shares ca_es with Catalan and differs only in the modifier, so it is tested before
    // the table would answer 1027.
    if (text == "ca_es" && modifier == "valencia") return 32778;
    struct Alias {
        const char* locale;
        int id;
    };
    // Locales whose names differ from the codes of the table.
    static const Alias kAliases[] = {{"cs_cz", 1029}, {"ja_jp", 1041}, {"sr_rs", 1050},
                                     {"no_no", 1044}, {"zh_cn", 2052}, {"zh_sg", 2052},
                                     {"zh_hk", 1028}};
    // zh_cn and zh_sg give 2052, which no row of kRows has: IsSimplifiedChineseUser recognizes it,
    // while GetDefaultLanguageCode falls back to English.
    for (const Alias& a : kAliases) {
        if (text == a.locale) return a.id;
    }
    for (const LanguageRow& row : kRows) {
        if (text == row.code) return row.languageId;
    }
    // Names that match nothing end here, such as "C" or a bare "de" without a country.
    return 1033;
}

std::string GetDefaultLanguageCode() {
    const int id = GetUserDefaultLanguageId();
    for (int row = 0; row < kLanguageRowCount; ++row) {
        if (Available()[row] && kRows[row].languageId == id) return kRows[row].code;
    }
    return kEnglishCode;
}

// The system's code page is UTF-8 here, never one of the two Chinese ones.
bool IsSimplifiedChineseUser() {
    return GetUserDefaultLanguageId() == kSimplifiedChineseId ||
           (g_language && g_language->GetCode() == "zh_cn");
}

bool IsTraditionalChineseUser() {
    // Both Chinese checks can be true at once, for example on a zh_cn system with the zh_tw file
    // loaded.
    return GetUserDefaultLanguageId() == kTraditionalChineseId ||
           (g_language && g_language->GetCode() == "zh_tw");
}

std::vector<LanguageMenuItem> GetLanguageMenuItems() {
    std::vector<LanguageMenuItem> items;
    for (int row = 0; row < kLanguageRowCount; ++row) {
        // The ids keep gaps for languages without a file: with only rows 8 and 13 available they
        // are the first id plus 8 and plus 13. An id minus the first id is therefore still a row.
        if (Available()[row]) items.push_back({kLanguageMenuFirstId + row, kRows[row].englishName});
    }
    return items;
}

CLanguage::CLanguage() = default;

CLanguage::~CLanguage() {
    // Only a document the views changed is written, one tag per line, so a
    // translator's own layout of the file survives every run that changed
    // nothing.
    if (m_document && !m_documentFile.empty() && m_document->GetXml() != m_loadedXml)
        m_document->SaveFormatted(m_documentFile);
}

std::string CLanguage::LanguageFolder() {
    return JoinPath(GetProgramDirectory(), platform::kLangFolderName);
}

std::string CLanguage::LanguageFile(const std::string& code) {
    return JoinPath(LanguageFolder(), "lang_" + code + ".xml");
}

std::string CLanguage::GetLanguageName() const {
    for (const LanguageRow& row : kRows) {
        if (m_code == row.code) return row.englishName;
    }
    return {};
}

void CLanguage::ScanLanguageFiles() {
    std::error_code ec;
    // With the error_code forms a missing folder throws nothing: ec is set and the loop does not
    // run.
    std::filesystem::directory_iterator it(LanguageFolder(), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec)) continue;
        const std::string name = it->path().filename().string();
        // The prefix takes 5 characters and the suffix 4, so a name needs more than 9 to hold a
        // code. "lang_de_de.xml" has 14 and gives substr(5, 5), "de_de".
        if (name.size() <= 9 || name.compare(0, 5, "lang_") != 0 ||
            name.compare(name.size() - 4, 4, ".xml") != 0)
            continue;
        const std::string code = name.substr(5, name.size() - 9);
        for (int row = 0; row < kLanguageRowCount; ++row) {
            if (code == kRows[row].code) {
                Available()[row] = true;
                break;
            }
        }
    }
}

// The members change only after a successful load, so a failed try leaves the code and file of the
// document in use.
bool CLanguage::TryFile(const std::string& code, CXmlDocument& doc) {
    const std::string path = LanguageFile(code);
    if (!doc.Load(path)) return false;
    m_code = code;
    m_documentFile = path;
    return true;
}

// Tries the file of the named language, then the default language's, then the English file, then
// the built-in text in memory. The new document is built aside and replaces m_document only on
// success, so the old one survives a failure. An unknown name starts at the default language.
bool CLanguage::Open(const std::string& englishName) {
    std::string code;
    for (const LanguageRow& row : kRows) {
        if (englishName == row.englishName) {
            code = row.code;
            break;
        }
    }
    if (code.empty()) code = GetDefaultLanguageCode();
    const std::string previousFile = m_documentFile;
    auto doc = std::make_unique<CXmlDocument>();
    bool opened = TryFile(code, *doc) || TryFile(GetDefaultLanguageCode(), *doc);
    if (!opened) {
        // The built-in text is English, so it belongs in the English file
        // only, and only where no such file exists: a file that does not
        // parse may be a translation in progress and is left as it is.
        const std::string englishFile = LanguageFile(kEnglishCode);
        if (!FileExists(englishFile)) {
            CreateDirectoryTree(LanguageFolder());
            WriteStringToFile(englishFile, std::string(GetBuiltinLanguageFile()));
        }
        // The file just written is read back, so that m_documentFile names it and later changes
        // can be saved there. If the folder cannot be written, this fails and the text is loaded
        // from memory.
        opened = TryFile(kEnglishCode, *doc);
        if (!opened && doc->LoadXml(std::string(GetBuiltinLanguageFile()))) {
            m_code = kEnglishCode;
            m_documentFile.clear();  // from memory: saved nowhere
            opened = true;
        }
    }
    if (!opened) {
        m_code = GetDefaultLanguageCode();
        m_documentFile = previousFile;
        return false;
    }
    m_document = std::move(doc);
    // The baseline for the destructor's comparison. Both sides come from GetXml, so the layout of
    // the file on disk does not count as a change.
    m_loadedXml = m_document->GetXml();
    return true;
}

void CLanguage::Parse() {
    if (!m_document) return;
    XmlNode root;
    if (m_document->SelectSingleNode("//Varnowen[0]", root))
        XmlGetAttribute(root, "Translator", m_translator);
    XmlNodeList groups;
    if (!m_document->SelectNodes("//Varnowen[0]/Strings[0]/*", groups)) return;
    // Keys are one to three element names deep; deeper levels are not read.
    for (XmlNode first : groups) {
        const std::string name1 = first.name();
        SetTextOfKey(name1, OwnText(first));
        for (XmlNode second = first.first_child(); second; second = second.next_sibling()) {
            if (second.type() != pugi::node_element) continue;
            // An element Open inside File inside Menu is stored as "Menu::File::Open", and its
            // parents as "Menu::File" and "Menu". Text and comment nodes are skipped, since they
            // have no part in a key.
            const std::string name2 = name1 + "::" + second.name();
            SetTextOfKey(name2, OwnText(second));
            for (XmlNode third = second.first_child(); third; third = third.next_sibling()) {
                if (third.type() != pugi::node_element) continue;
                SetTextOfKey(name2 + "::" + third.name(), OwnText(third));
            }
        }
    }
}

std::string RebrandText(std::string text) {
    ReplaceAll(text, kCoreWord, kBrandWord);
    return text;
}

bool CLanguage::Load(const std::string& englishName) {
    const bool opened = Open(englishName);
    // Runs also when Open failed: it then reads the earlier document again, or does nothing when
    // there is none.
    Parse();
    SharedDialogTexts& shared = SharedTexts();
    shared.ok = LanguageText(TextKey::Common_OK);
    shared.yes = LanguageText(TextKey::Common_True);
    shared.no = LanguageText(TextKey::Common_False);
    // Done after Parse, over the whole table, so defaults and loaded texts are both covered. The
    // document itself keeps the core word and so is not saved as changed. A second Load does no
    // harm, because the brand word does not contain the core word.
    for (std::string& text : Texts()) text = RebrandText(std::move(text));
    return opened;
}
