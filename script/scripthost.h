#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <lua.hpp>

// One embedded Lua 5.4 interpreter. Globals a script defines stay available
// to later scripts and to calls by name. Not thread-safe: use it from one
// thread only (the GUI thread in the program).
class ScriptHost
{
public:
    ScriptHost();
    ~ScriptHost();

    ScriptHost(const ScriptHost &) = delete;
    ScriptHost &operator=(const ScriptHost &) = delete;

    // Null when the interpreter could not be created; every operation then
    // reports failure.
    lua_State *state() const { return L; }

    // Runs code as one chunk. False on a syntax or run-time error; the error
    // text is dropped. The stack height is the same before and after.
    bool runScript(const QString &code);

    // Calls the global function name with args and returns its first result:
    // a number (or a string that reads as one) as a double, a string as a
    // QString, anything else as an invalid QVariant. Also invalid when the
    // global is missing, not a function, or raises an error.
    QVariant callScriptFunction(const QString &name, const QVariantList &args);

    // Makes fn callable from scripts as the global name.
    void registerFunction(const char *name, lua_CFunction fn);

    // Defines "pinjie" (joins its two string arguments) and "hhf" (a line
    // break), which the exports ask for the output path and the separator.
    static QString builtinScript();

private:
    void pushArgument(const QVariant &arg);

    lua_State *L = nullptr;
};
