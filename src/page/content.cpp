#include "page/content.hpp"

namespace velmora::content {

const std::string_view CERTIFICATE_PLATFORM = "Nakhla Learn";

const LocalizedText RENDER_NOTE{{
    "This page is rendered per request by a single compiled executable.",
    "Cette page est rendue à chaque requête par un seul exécutable compilé.",
    "تُولَّد هذه الصفحة عند كلّ طلب من ملفّ تنفيذيّ واحد مُترجَم.",
}};

}  // namespace velmora::content
