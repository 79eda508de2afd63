#include "platform/data/Predicate.h"

#include <algorithm>

#include "platform/data/PersistentModel.h"
#include "platform/json/JsonWriter.h"
#include "platform/json/Numbers.h"

namespace ridgeloom::data {

namespace {

void appendColumn(const EntityDescriptor& entity, int property, std::string& sql)
{
    sql += '"';
    sql += entity.properties.at(static_cast<size_t>(property)).name;
    sql += '"';
}

const char* sqlOperator(Expr::Op op)
{
    switch (op) {
    case Expr::Op::equal: return " IS ?";
    case Expr::Op::notEqual: return " IS NOT ?";
    case Expr::Op::less: return " < ?";
    case Expr::Op::lessEqual: return " <= ?";
    case Expr::Op::greater: return " > ?";
    case Expr::Op::greaterEqual: return " >= ?";
    case Expr::Op::isNull: return " IS NULL";
    case Expr::Op::isNotNull: return " IS NOT NULL";
    default: return "";
    }
}

// Without a definite answer for an absent value: inside a NOT these are forced to plain true or false.
bool isOrdering(Expr::Op op)
{
    return op == Expr::Op::less || op == Expr::Op::lessEqual || op == Expr::Op::greater ||
           op == Expr::Op::greaterEqual || op == Expr::Op::in;
}

// The values of an `in` as a JSON array, for json_each.
std::string jsonArray(const std::vector<Value>& values)
{
    std::string json = "[";
    for (const Value& v : values) {
        if (json.size() > 1) json += ',';
        if (auto i = std::get_if<int64_t>(&v)) numbers::appendInteger(json, *i);
        else if (auto d = std::get_if<double>(&v); d && numbers::appendDouble(json, *d)) {}
        else if (auto t = std::get_if<std::string>(&v)) JsonWriter::appendQuoted(json, *t);
        else json += "null"; // matches nothing, as in memory
    }
    return json + "]";
}

// `negated`: inside a NOT, where SQL's third truth value would make NOT (NULL < x) unknown rather than true,
// ordering comparisons are forced to plain true or false. Elsewhere they stay bare so indexes apply.
void compile(const EntityDescriptor& entity, const Expr& e, bool negated, std::string& sql, std::vector<Value>& binds)
{
    switch (e.op) {
    case Expr::Op::conjunction:
    case Expr::Op::disjunction:
        sql += '(';
        compile(entity, *e.lhs, negated, sql, binds);
        sql += e.op == Expr::Op::conjunction ? " AND " : " OR ";
        compile(entity, *e.rhs, negated, sql, binds);
        sql += ')';
        return;
    case Expr::Op::negation:
        sql += "(NOT ";
        compile(entity, *e.lhs, true, sql, binds);
        sql += ')';
        return;
    default:
        break;
    }
    const PropertyDescriptor& property = entity.properties.at(static_cast<size_t>(e.property));
    if (property.kind == PropertyKind::blob && (e.op == Expr::Op::isNull || e.op == Expr::Op::isNotNull)) {
        // Blobs live in a table of their own, a row for each one present: the test never reads the data.
        sql += e.op == Expr::Op::isNull ? "NOT EXISTS" : "EXISTS";
        sql += " (SELECT 1 FROM \"" + blobTableName(entity) + "\" WHERE owner = \"" + entity.name + "\".id AND property = ?)";
        binds.emplace_back(property.name);
        return;
    }
    const bool wrap = negated && isOrdering(e.op);
    if (wrap) sql += '(';
    appendColumn(entity, e.property, sql);
    if (e.op == Expr::Op::in) {
        sql += " IN (SELECT value FROM json_each(?))";
        binds.push_back(jsonArray(e.values ? *e.values : std::vector<Value>{}));
    } else {
        sql += sqlOperator(e.op);
        if (e.op != Expr::Op::isNull && e.op != Expr::Op::isNotNull) binds.push_back(e.value);
    }
    if (wrap) sql += ") IS 1";
}

} // namespace

void compileSQL(const EntityDescriptor& entity, const Expr& expr, std::string& sql, std::vector<Value>& binds)
{
    compile(entity, expr, false, sql, binds);
}

bool evaluate(const Expr& e, const PersistentModel& model)
{
    switch (e.op) {
    case Expr::Op::conjunction: return evaluate(*e.lhs, model) && evaluate(*e.rhs, model);
    case Expr::Op::disjunction: return evaluate(*e.lhs, model) || evaluate(*e.rhs, model);
    case Expr::Op::negation: return !evaluate(*e.lhs, model);
    default: break;
    }
    const PropertyDescriptor& p = model.entityDescriptor().properties.at(static_cast<size_t>(e.property));
    const Value v = p.get(model);
    switch (e.op) {
    case Expr::Op::isNull: return isNull(v);
    case Expr::Op::isNotNull: return !isNull(v);
    case Expr::Op::equal: return compareValues(v, e.value) == 0;
    case Expr::Op::notEqual: return compareValues(v, e.value) != 0;
    case Expr::Op::in:
        if (isNull(v) || !e.values) return false;
        return std::any_of(e.values->begin(), e.values->end(),
                           [&](const Value& x) { return !isNull(x) && compareValues(v, x) == 0; });
    default: break;
    }
    if (isNull(v) || isNull(e.value)) return false;
    const auto c = compareValues(v, e.value);
    switch (e.op) {
    case Expr::Op::less: return c < 0;
    case Expr::Op::lessEqual: return c <= 0;
    case Expr::Op::greater: return c > 0;
    case Expr::Op::greaterEqual: return c >= 0;
    default: return false;
    }
}

namespace {

// "ORDER BY <terms>, id" over the keys `key(side, term)` gives.
template <class Key>
bool lessByKeys(const std::vector<SortTerm>& sort, const Key& key, int64_t aId, int64_t bId)
{
    for (size_t i = 0; i < sort.size(); ++i) {
        const auto c = compareValues(key(0, i), key(1, i));
        if (c == 0 || c == std::partial_ordering::unordered) continue;
        return sort[i].ascending ? c < 0 : c > 0;
    }
    // Ties as the store orders them: by identifier, in the direction of the last key.
    const bool ascending = sort.empty() || sort.back().ascending;
    return ascending ? aId < bId : aId > bId;
}

} // namespace

bool lessBySort(const std::vector<SortTerm>& sort, const PersistentModel& a, const PersistentModel& b)
{
    const auto& props = a.entityDescriptor().properties;
    const auto key = [&](int side, size_t term) {
        return props.at(static_cast<size_t>(sort[term].property)).get(side == 0 ? a : b);
    };
    return lessByKeys(sort, key, a.persistentModelID().id, b.persistentModelID().id);
}

bool lessBySortKeys(const std::vector<SortTerm>& sort, const std::vector<Value>& a, int64_t aId,
                    const std::vector<Value>& b, int64_t bId)
{
    const auto key = [&](int side, size_t term) -> const Value& { return (side == 0 ? a : b)[term]; };
    return lessByKeys(sort, key, aId, bId);
}

} // namespace ridgeloom::data
