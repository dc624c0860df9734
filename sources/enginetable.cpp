/*
 * Holds the built-in table of suggestion services and turns each row into a request URL template
 * with its search patterns. The one table feeds three entry points: makeEngines builds whole
 * engines with compiled patterns, sourceUrls gives only names and templates, and
 * engineSettingDefaults lists the settings keys with their built-in values. For a template, the
 * host and each ${param} are looked up in the caller's reader first and in the row second. The
 * markers {key}, {ms} and {s} pass through untouched. Nothing changes after the table is built, so
 * the entry points need no order of calls.
 */
#include "enginetable.h"

#include <vector>

namespace {

// A fixed client value that the service expects verbatim. The URL path
// names it as ${param}; the stored setting "<name>.<param>" replaces it.
struct FixedValue
{
    // Compared with the text between ${ and } in the path, and also the tail of the settings key.
    // After a rename, a value stored under the old key is no longer read.
    const char *param;
    // Goes into the URL as it stands: nothing here percent-encodes it, so curr_url already writes
    // its slash as %2F. A stored replacement has to be written the same way.
    const char *value;
};

struct SourceRow
{
    // Display name and also the prefix of the row's settings keys. Changing it cuts the row off
    // from its stored settings and, for an international source, from the keys that marketSettings
    // spells out.
    const char *name;
    const char *host;                 // scheme and authority
    const char *path;                 // path and query, ${param} marks a fixed value
    // The order matters only to engineSettingDefaults, which lists the values as they stand here;
    // the path finds them by name. One entry can serve several places in the path, as callback
    // does for 苏宁易购.
    std::vector<FixedValue> fixed;
    // The raw strings use the delimiter re because patterns such as "q":"(.+?)" contain a bracket
    // followed by a quote, which would end a plain raw string.
    const char *itemPattern;
    // Needed where the item pattern is just "(.+?)", which would also catch the field names of a
    // reply. For 搜狐, a reply ending in ,"data":["a","b"]} is first cut to "a","b", and the item
    // pattern then yields a and b.
    const char *blockPattern;
};

const std::vector<SourceRow> &sourceRows()
{
    // Built on the first call, which C++ makes thread-safe, and kept until the program exits, so
    // the returned reference stays valid for every caller.
    static const std::vector<SourceRow> rows = {
        {"百度", "https://www.baidu.com",
         "/sugrec?pre=1&p=3&ie=utf-8&json=1&prod=wise&from=wise_web&net=1&os=1&sp=300&rm_brand=0"
         "&callback=jsonp2&wd={key}",
         {},
         R"re("q":"(.+?)")re", ""},

        {"搜狗", "https://sor.html5.qq.com",
         "/api/getsug?key={key}&type=pc&ori=yes&pr=web&abtestid=4&ipn=&t={ms}&suguuid=${suguuid}"
         "&ip=${ip}&iploc=1306&suid=${suid}&yyid=null&pid=sogou&policyno=null&mfp=null&hs=https"
         "&mp=1&prereq_a={key}&sugsuv={ms}215&sugtime={ms}",
         {{"suguuid", "3b91f0a6-5c2e-4d18-9f7b-0a6e1c84d2f9"},
          {"ip", "111.197.236.84"},
          {"suid", "5D20B7C3E91F48A6130F2E5D71AB3C9E"}},
         R"re("(.+?)")re", R"re(window\.sogou\.sug\(\[".+?",\[(.+?)\],\[")re"},

        {"360搜索", "https://sug.so.360.cn",
         "/suggest?callback=suggest_so&encodein=utf-8&encodeout=utf-8&format=json&src=so_home"
         "&fields=word&word={key}&mid=${mid}&huid=${huid}&llbq=A5%2CB5%2CC5%2CD5&cache={key}"
         "&id=0{ms}&t={ms}",
         {{"mid", "c4e9a05b7d318f26e0b5942d7a6c1f83"},
          {"huid", "10aVfK7rXm2WqZ5nHc8TyLd3Ge%2FkUo4NtR6bJs1MvEa9w%3D"}},
         R"re(,"word":"(.+?)")re", ""},

        {"必应", "https://cn.bing.com",
         "/AS/Suggestions?pt=page.home&mkt=${mkt}&qry={key}&cp=3&msbqf=false&cvid=${cvid}",
         {{"mkt", "zh-cn"},
          {"cvid", "1A7D52F09B4C7E38A6D29E07B3F48C15"}},
         R"re( query="(.+?)" )re", ""},

        {"谷歌google", "https://www.google.com",
         "/complete/search?q={key}&cp=3&client=gws-wiz&xssi=t&gs_pcrt=undefined&hl=${hl}"
         "&authuser=0&psi=${psi}.{ms}&dpr=1",
         {{"hl", "zh-CN"},
          {"psi", "Tq2vLr8KxW0sYb3NfJ_mPd"}},
         R"re(,\["(.+?)",\d+,\[\d+)re", ""},

        // The query parameter is ".crumb"; the key drops the dot so that it
        // does not read "雅虎..crumb".
        {"雅虎", "https://search.yahoo.com",
         "/sugg/gossip/gossip-${region}-fastbreak/?pq=&command={key}&t_stmp={s}"
         "&callback=YAHOO.SA.apps%5B0%5D.cb.sacb3&l=1&bm=3&output=sd1&nresults=10&appid=yfp-t"
         "&.crumb=${crumb}&f=1",
         {{"region", "us"},
          {"crumb", "Qv7Lpz2RkaT"}},
         R"re({"k":"(.+?)"})re", ""},

        {"duckduckGo", "https://duckduckgo.com",
         "/ac/?q={key}&kl=${kl}",
         {{"kl", "wt-wt"}},
         R"re({"phrase":"(.+?)"})re", ""},

        {"淘宝", "https://suggest.taobao.com",
         "/sug?k=1&area=c2c&q={key}&code=utf-8&ts={ms}&callback=__jp1",
         {},
         R"re(\["(.+?)",")re", ""},

        {"京东", "https://dd-search.jd.com",
         "/?terminal=pc&newjson=1&ver=2&zip=1&key={key}&pvid=${pvid}&t={ms}&curr_url=${curr_url}"
         "&callback=jQuery6347141",
         {{"pvid", "8b06e1f4a27c45d39e5b0c81d6f2a4e7"},
          {"curr_url", "www.jd.com%2F"}},
         R"re(\{"key":"(.+?)"\})re", ""},

        {"阿里巴巴", "https://suggest.1688.com",
         "/search/?q={key}",
         {},
         R"re("keyword":"(.+?)")re", ""},

        {"亚马逊", "https://completion.amazon.cn",
         "/api/2017/suggestions?limit=11&prefix={key}&suggestion-type=WIDGET"
         "&suggestion-type=KEYWORD&page-type=Gateway&alias=aps&site-variant=desktop&version=3"
         "&event=onkeypress&wc=&lop=${lop}&last-prefix=%00&avg-ks-time=1056&fb=1"
         "&session-id=${session-id}&request-id=${request-id}&mid=AAHKV2X7AFYLW&plain-mid=3240"
         "&client-info=amazon-search-ui",
         {{"lop", "zh_CN"},
          {"session-id", "135-9716304-8021596"},
          {"request-id", "R4XN0B8WJDH2K6EYQ93T"}},
         R"re("value":"(.+?)")re", ""},

        // The callback id sits in the path and in the query alike.
        {"苏宁易购", "https://ds.suning.com",
         "/ds/his/new/-{key}-0-1_0-autoComplateCallback_${callback}.jsonp"
         "?callback=autoComplateCallback_${callback}&_={ms}",
         {{"callback", "7e2a90c4d51b38f6a0c7e94b2d68f135"}},
         R"re("keyword":"(.+?)")re", ""},

        {"唯品会", "https://mapi.vip.com",
         "/vips-mobile/rest/shopping/pc/search/suggest?callback=searchSuggestions&app_name=shop_pc"
         "&app_version=4.0&warehouse=VIP_NH&fdc_area_id=104104101&client=pc&mobile_platform=1"
         "&province_id=104104&api_key=${api_key}&user_id=&mars_cid=${mars_cid}&wap_consumer=a"
         "&keyword={key}&_={ms}",
         {{"api_key", "d9d6cc8c1dab93cf93ad673ac5797915"},
          {"mars_cid", "1682305519847_4e1d7a9c03b85f26d1a0e4c97b3258fa"}},
         R"re("word":"(.+?)",)re", ""},

        {"爱奇艺", "https://suggest.video.iqiyi.com",
         "/?key={key}&platform=11&rltnum=10&uid=${uid}&ppuid=&callback=qiyiheaderSdkJsonpCallback7",
         {{"uid", "a0c83f5e12d947b6e8f05a3c7d1294be"}},
         R"re(,"name":"(.+?)","link":")re", ""},

        // buvid is the browser id followed by the literal "infoc".
        {"BiliBili", "https://s.search.bilibili.com",
         "/main/suggest?func=suggest&suggest_type=accurate&sub_type=tag&main_ver=v1&highlight="
         "&userid=${userid}&bangumi_acc_num=1&special_acc_num=1&topic_acc_num=1&upuser_acc_num=3"
         "&tag_num=10&special_num=10&bangumi_num=10&upuser_num=3&term={key}&rnd=0.775232800368669"
         "&buvid=${buvid}infoc&spmid=333.1007",
         {{"userid", "305217786"},
          {"buvid", "2A9E41B7-0C3D-4F86-9B5A-1E8D6C0F734A58203"}},
         R"re("value": "(.+?)", ")re", ""},

        {"抖音", "https://www.douyin.com",
         "/aweme/v1/web/search/sug/?device_platform=webapp&aid=6383&channel=channel_pc_web"
         "&keyword={key}&source=aweme_video_web&from_group_id=7274894286984989992"
         "&pc_client_type=1&version_code=170400&version_name=17.4.0&cookie_enabled=true"
         "&screen_width=1920&screen_height=1080&browser_language=zh-CN&browser_platform=Win32"
         "&browser_name=Chrome&browser_version=114.0.5735.289&browser_online=true"
         "&engine_name=Blink&engine_version=114.0.5735.289&os_name=Windows&os_version=10"
         "&cpu_core_num=12&device_memory=8&platform=PC&downlink=10&effective_type=4g"
         "&round_trip_time=50&webid=${webid}&msToken=${msToken}&X-Bogus=${X-Bogus}",
         {{"webid", "7310592846617035281"},
          {"msToken", "rhTuvqCdmPG0tmKXPDZpAemm1za7v0fHhvjwdbT2HwDqzuM14qHOXHlpaBqCefuv2FSJghB6h"
                      "RLeos47wGJkcU_0XXkHG5qJwv1MkAuYVbpS0Jso2jKF08m="},
          {"X-Bogus", "KmT8qHc3RxW0pLf2NvYgBz5sJd7e"}},
         R"re("words_content":"(.+?)")re", ""},

        {"西瓜视频", "https://www.ixigua.com",
         "/api/searchv2/associative/{key}?aid=1768&msToken=${msToken}&X-Bogus=${X-Bogus}"
         "&_signature=${_signature}",
         {{"msToken", "mf1ULmmcW3xvY27DfANuRose62CHN4XDEjG1kZA5kXXgwFVMAqTkNp_vsgvbRysUiB9ozIfz3"
                      "hlkV797tpnBPJAVA1BmzWimLVDP5GJtRd8oSJ_lNz5r-J_8u_M7As=="},
          {"X-Bogus", "PwQ7nTe2Lk/9XcR4bUm1HsZ6yGa3"},
          {"_signature", "Z7nrsoTV75Y4sxVe9RWlBaTF6E9CPcgYBy9Lmr4PaWbP3gvY1pIXoQOrgRb5vPG5c6qSYh"
                         "zYTFQy6k1qJAH4DxD3EoA1zCC.A4cGofFQrGZ7iHyEpp2LNY2PG17_Dum2JnkOGORtaUrv"
                         "Pq09OIv"}},
         R"re({"keyword":"(.+?)"})re", ""},

        {"Youtobe", "https://suggestqueries-clients6.youtube.com",
         "/complete/search?client=youtube&hl=${hl}&gl=${gl}&sugexp=uqap13nesh1%2Cytpo.bo.me%3D0"
         "%2Cytposo.bo.me%3D0%2Cytpo.bo.ro.mi%3D24372967%2Cytposo.bo.ro.mi%3D24372967%2Ccfro%3D1"
         "%2Cytpo.bo.me%3D1%2Cytposo.bo.me%3D1%2Cytpo.bo.ro.mi%3D24533657"
         "%2Cytposo.bo.ro.mi%3D24533657&gs_rn=64&gs_ri=youtube&tok=${tok}&ds=yt&cp=3&gs_id=90"
         "&q={key}&callback=google.sbox.p50&gs_gbg=${gs_gbg}",
         {{"hl", "zh-cn"},
          {"gl", "jp"},
          {"tok", "Hn3pQe8_RtZw2KcV0aMf7g"},
          {"gs_gbg", "Wk4Rz9pLq2T"}},
         R"re(,\["(.+?)",\d,\[)re", ""},

        {"搜狐视频", "https://tip.tv.sohu.com",
         "/sug?key={key}&play=7&timeStamp={ms}&_={ms}&callback=jsonpx{ms}",
         {},
         R"re(,"keyword":"(.+?)")re", ""},

        {"搜狐", "https://search.sohu.com",
         "/api/search/suggest?keyword={key}&size=10&spm=smpc.home.0.0.{ms}lcO6G3T_1467",
         {},
         R"re("(.+?)")re", R"re(,"data":\[(.+?)\]\})re"},

        {"百度新闻", "https://news.baidu.com",
         "/sn/api/sug?wd={key}&prod=news",
         {},
         R"re("(.+?)")re", R"re(,"data":\[(.+?)\]\})re"},

        // The one service that is only offered over plain HTTP.
        {"中国搜索", "http://www.chinaso.com",
         "/v5/general/v1/search/suggest?source=5&q={key}",
         {},
         R"re("query":"(.+?)",)re", ""},

        {"百度文库", "https://www.baidu.com",
         "/sugrec?prod=open_wenku&oe=gb18030&wd={key}&t=0.06733584791212066&_={ms}"
         "&callback=axiosJsonpCallback1",
         {},
         R"re(,"q":"(.+?)")re", ""},

        {"微博", "https://weibo.com",
         "/ajax/side/search?q={key}",
         {},
         R"re("suggestion":"(.+?)",)re", ""},

        {"知乎", "https://www.zhihu.com",
         "/api/v4/search/suggest?q={key}",
         {},
         R"re("query":"(.+?)",)re", ""},

        {"网易", "https://gw.m.163.com",
         "/search/api/v1/pc-wap/sug?query={key}&from=wap",
         {},
         R"re("suggestion": "(.+?)")re", ""},

        {"58同城", "https://suggest.58.com.cn",
         "/searchsuggest_14.do?inputbox={key}&https=1&cityid=1&catid=0&nonstop=1&client=pc"
         "&callback=callback6640",
         {},
         R"re(,"k":"(.+?)",)re", ""},
    };
    return rows;
}

// The one fallback rule for hosts and fixed values: an empty stored text counts as not stored, so
// a parameter cannot be blanked through the settings.
QString settingOr(const EngineSettingReader &setting, const QString &key, const QString &fallback)
{
    // Calling an empty std::function would throw, so without a reader the built-in values are
    // used.
    const QString stored = setting ? setting(key) : QString();
    return stored.isEmpty() ? fallback : stored;
}

QString hostKey(const SourceRow &row)
{
    return QString::fromUtf8(row.name) + QStringLiteral(".host");
}

// Gives 必应.mkt for the parameter mkt of 必应. marketSettings writes such keys out by hand, so the
// format here and the list there have to change together.
QString fixedKey(const SourceRow &row, const FixedValue &fixed)
{
    return QString::fromUtf8(row.name) + QLatin1Char('.') + QString::fromUtf8(fixed.param);
}

// Compiles and JIT-compiles at once, while the engine is still private to
// the thread that builds it: the fetch threads then share it read-only and
// never reach Qt's lazy compilation. Empty patterns too, so that no call
// on any of them compiles later.
QRegularExpression compiledPattern(const QString &pattern)
{
    QRegularExpression re(pattern);
    re.optimize();
    return re;
}

// Fills every ${param} of the path in one pass, so a stored value that
// happens to contain "${" is never expanded again.
QString fillFixedValues(const SourceRow &row, const EngineSettingReader &setting)
{
    const QString path = QString::fromUtf8(row.path);
    QString out;
    int from = 0;
    while (true) {
        // Looks for the dollar sign and the brace together, so {key}, {ms} and {s} are passed over
        // and remain in the template. In /ac/?q={key}&kl=${kl} the marker opens at 16 and closes
        // at 20, so param is the two characters from 18: kl.
        const int open = path.indexOf(QStringLiteral("${"), from);
        const int close = open < 0 ? -1 : path.indexOf(QLatin1Char('}'), open);
        // This is also the normal end: with no further marker close is -1 and the rest of the path
        // is copied. A marker without its closing brace ends up here too and stays in the URL as
        // text.
        if (close < 0) {
            out += path.midRef(from);
            return out;
        }
        out += path.midRef(from, open - from);
        const QString param = path.mid(open + 2, close - open - 2);
        // A param that no entry names adds nothing, so its marker simply disappears from the URL.
        // The path and the fixed list of a row therefore have to agree.
        for (const FixedValue &fixed : row.fixed) {
            if (param == QLatin1String(fixed.param)) {
                out += settingOr(setting, fixedKey(row, fixed), QString::fromUtf8(fixed.value));
                break;
            }
        }
        from = close + 1;
    }
}

QString urlOf(const SourceRow &row, const EngineSettingReader &setting)
{
    QString host = settingOr(setting, hostKey(row), QString::fromUtf8(row.host));
    // The built-in paths start with a slash, so a stored host that ends in one would produce a
    // double slash. The loop removes several as well, and it stops on an empty text.
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host + fillFixedValues(row, setting);
}

} // namespace

// Reads the settings only during the call, so a value changed afterwards shows up in a new call or
// in sourceUrls, not in engines already built.
QList<tEngine> makeEngines(const EngineSettingReader &setting)
{
    QList<tEngine> engines;
    for (const SourceRow &row : sourceRows()) {
        tEngine engine;
        engine.name = QString::fromUtf8(row.name);
        engine.url = urlOf(row, setting);
        engine.itemPattern = QString::fromUtf8(row.itemPattern);
        engine.blockPattern = QString::fromUtf8(row.blockPattern);
        engine.itemRe = compiledPattern(engine.itemPattern);
        // An empty pattern is valid and matches at any position, so blockRe cannot tell that a
        // source has no block. The empty blockPattern text is what says so.
        engine.blockRe = compiledPattern(engine.blockPattern);
        engines.append(engine);
    }
    return engines;
}

// Needs no reader because it reports the built-in texts. The keys come from the same helpers that
// urlOf uses, so the two cannot drift apart; 必应 yields 必应.host, 必应.mkt and 必应.cvid in that order.
QList<QPair<QString, QString>> engineSettingDefaults()
{
    QList<QPair<QString, QString>> defaults;
    for (const SourceRow &row : sourceRows()) {
        defaults.append({hostKey(row), QString::fromUtf8(row.host)});
        for (const FixedValue &fixed : row.fixed)
            defaults.append({fixedKey(row, fixed), QString::fromUtf8(fixed.value)});
    }
    return defaults;
}

QList<QPair<QString, QString>> sourceUrls(const EngineSettingReader &setting)
{
    QList<QPair<QString, QString>> urls;
    for (const SourceRow &row : sourceRows())
        urls.append({QString::fromUtf8(row.name), urlOf(row, setting)});
    return urls;
}
