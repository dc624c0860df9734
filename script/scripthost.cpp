#include "scripthost.h"

#include <QByteArray>

#include <climits>

namespace {

// Looks the function up and calls it from inside the protected call: a
// metatable on _G that raises for unknown names (the usual "strict globals"
// idiom) would otherwise reach the panic handler and abort the program.
// Stack on entry: the name, then the arguments.
int callGlobalByName(lua_State *L)
{
    const int argumentCount = lua_gettop(L) - 1;
    lua_getglobal(L, lua_tostring(L, 1));
    lua_replace(L, 1);
    lua_call(L, argumentCount, 1);
    return 1;
}

} // namespace

ScriptHost::ScriptHost()
{
    // luaL_newstate: standard allocator and panic handler, warnings off.
    L = luaL_newstate();
    if (!L)
        return;
    luaL_openlibs(L);
}

ScriptHost::~ScriptHost()
{
    if (L)
        lua_close(L);
}

bool ScriptHost::runScript(const QString &code)
{
    if (!L)
        return false;
    const int base = lua_gettop(L);
    const QByteArray chunk = code.toUtf8();
    const bool ok = luaL_loadstring(L, chunk.constData()) == LUA_OK
                    && lua_pcall(L, 0, LUA_MULTRET, 0) == LUA_OK;
    // Drops the error value or whatever the chunk returned.
    lua_settop(L, base);
    return ok;
}

QVariant ScriptHost::callScriptFunction(const QString &name, const QVariantList &args)
{
    if (!L)
        return QVariant();
    // Only LUA_MINSTACK slots are guaranteed; pushing past them unchecked
    // would write outside the stack.
    if (args.size() > INT_MAX - 2 || !lua_checkstack(L, args.size() + 2))
        return QVariant();

    const int base = lua_gettop(L);
    lua_pushcfunction(L, callGlobalByName);
    lua_pushstring(L, name.toUtf8().constData());
    for (const QVariant &arg : args)
        pushArgument(arg);

    QVariant result;
    if (lua_pcall(L, args.size() + 1, 1, 0) == LUA_OK) {
        if (lua_isnumber(L, -1)) {
            result = QVariant(double(lua_tonumber(L, -1)));
        } else if (lua_type(L, -1) == LUA_TSTRING) {
            size_t length = 0;
            const char *text = lua_tolstring(L, -1, &length);
            result = QString::fromUtf8(text, int(length));
        }
    }
    lua_settop(L, base);
    return result;
}

void ScriptHost::pushArgument(const QVariant &arg)
{
    switch (arg.type()) {
    case QVariant::Int:
    case QVariant::Double:
        // Rounded to an integer, yet handed over as a Lua float (3 -> 3.0).
        lua_pushnumber(L, lua_Number(arg.toInt()));
        break;
    case QVariant::String:
    case QVariant::ByteArray:
        lua_pushstring(L, arg.toString().toUtf8().constData());
        break;
    default:
        // One value per argument, so the count handed to the call holds.
        lua_pushnil(L);
        break;
    }
}

void ScriptHost::registerFunction(const char *name, lua_CFunction fn)
{
    if (!L)
        return;
    lua_pushcfunction(L, fn);
    lua_setglobal(L, name);
}

QString ScriptHost::builtinScript()
{
    return QStringLiteral(
        "function pinjie(dir, name)\n"
        "  return dir .. name\n"
        "end\n"
        "\n"
        "function hhf()\n"
        "  return \"\\n\"\n"
        "end\n");
}
