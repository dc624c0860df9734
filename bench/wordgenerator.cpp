/*
 * Makes repeatable test data: seed words, and a store filled with found words and their evidence.
 * The same arguments draw the same random sequence, so benchmarks can be compared between runs.
 * fillLikeARun() takes the store's lock itself and must be called without it, whereas
 * addReplyEvidence() expects its caller to hold it and goes on drawing from the caller's
 * generator.
 */
#include "wordgenerator.h"

#include "keywordstore.h"

#include <QRandomGenerator>
#include <QSet>
#include <QVector>

#include <mutex>

namespace {

const QString &commonHanzi()
{
    static const QString chars = QStringLiteral(
        "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据处理府研质信价格热销推荐新款正品官方旗舰店包邮");
    return chars;
}

const QStringList &latinWords()
{
    static const QStringList words{"iphone", "pro", "max", "mini", "air", "5g", "usb", "led",
                                   "app", "diy", "vip", "ai", "wifi", "hd", "plus", "2024"};
    return words;
}

QString hanzi(QRandomGenerator &random, int count)
{
    const QString &chars = commonHanzi();
    QString text;
    // Each character in the list is a single UTF-16 unit, so picking by index cannot split one.
    for (int i = 0; i < count; ++i)
        text += chars.at(random.bounded(chars.size()));
    return text;
}

// Pads the base with Chinese characters, sometimes a Latin word or a space,
// to a total length between 8 and 12.
QString extend(QRandomGenerator &random, const QString &base)
{
    // At least two units are added, whatever the base: a seed of 10 gets a target of 12. The upper
    // bound of bounded() is exclusive, hence 13.
    const int target = qMax(base.size() + 2, random.bounded(8, 13));
    QString word = base;
    while (word.size() < target) {
        const int pick = random.bounded(10);
        if (pick == 0)
            word += QLatin1Char(' ');
        else if (pick == 1)
            word += latinWords().at(random.bounded(latinWords().size()));
        else
            word += hanzi(random, 1);
    }
    return word;
}

} // namespace

QStringList makeSeeds(int count, quint32 randomSeed)
{
    QRandomGenerator random(randomSeed);
    QStringList seeds;
    QSet<QString> seen;
    while (seeds.size() < count) {
        QString seed = hanzi(random, random.bounded(2, 5));
        if (random.bounded(4) == 0)
            seed = latinWords().at(random.bounded(latinWords().size())) + seed;
        // A repeated seed is dropped and drawn again, so the list ends with exactly `count`
        // distinct seeds.
        if (!seen.contains(seed)) {
            seen.insert(seed);
            seeds << seed;
        }
    }
    return seeds;
}

void fillLikeARun(KeywordStore &store, const QStringList &seeds, int totalWords, quint32 randomSeed)
{
    QRandomGenerator random(randomSeed);
    std::lock_guard<std::mutex> guard(store.wordLock);
    store.reset(seeds);

    // Found words sit in the map; these copies only share their text.
    QVector<QString> layerTwo;
    QVector<QString> layerTwoRoot;
    // The seeds are already in the store and are not counted: 101,000 words with 1,000 seeds give
    // 10,000 at layer 2. At least one is needed, because layer 3 picks its parents from them.
    const int layerTwoCount = qMax(1, (totalWords - store.size()) / 10);
    while (store.size() < totalWords) {
        tWord record;
        QString word;
        if (layerTwo.size() < layerTwoCount) {
            const QString &seed = seeds.at(random.bounded(seeds.size()));
            record.layer = 2;
            record.parent = seed;
            record.root = seed;
            word = extend(random, seed);
            WordMap::Id id = WordMap::kNoText;
            // Both lists grow together and only for an accepted word, so one index names a word
            // and its root. A rejected word leaves the store's size as it was, and the loop draws
            // another.
            if (store.insertFound(word, record, &id)) {
                layerTwo.append(word);
                layerTwoRoot.append(seed);
                addReplyEvidence(store, id, random);
            }
        } else {
            const int parent = random.bounded(layerTwo.size());
            record.layer = 3;
            record.parent = layerTwo.at(parent);
            record.root = layerTwoRoot.at(parent);
            // Built from the root, not from the parent: the word contains its seed but need not
            // contain the layer-2 word above it.
            word = extend(random, record.root);
            WordMap::Id id = WordMap::kNoText;
            if (store.insertFound(word, record, &id))
                addReplyEvidence(store, id, random);
        }
    }
}

void addReplyEvidence(KeywordStore &store, unsigned id, QRandomGenerator &random)
{
    constexpr int kSources = 27;
    const int pick = random.bounded(100);
    // The limits are cumulative: a pick of 75 is past 70 but below 80 and gives 3 sources, and 85
    // gives 4 to 8.
    const int sources = pick < 50   ? 1
                        : pick < 70 ? 2
                        : pick < 80 ? 3
                        : pick < 92 ? random.bounded(4, 9)
                        : pick < 98 ? random.bounded(9, 17)
                                    : random.bounded(17, kSources + 1);
    // Distinct sources, the first of them the one that brought the word.
    int order[kSources];
    for (int i = 0; i < kSources; ++i)
        order[i] = i;
    for (int i = 0; i < sources; ++i) {
        // A partial shuffle: step i swaps one of the sources not yet used into place i, so they
        // stay distinct without shuffling all 27.
        std::swap(order[i], order[random.bounded(i, kSources)]);
        const int replies = random.bounded(4) == 0 ? 2 : 1;
        for (int r = 0; r < replies; ++r) {
            const int position = random.bounded(200) == 0 ? random.bounded(11, 21) : random.bounded(1, 11);
            // True just for the first reply of the first source, the one that brought the word.
            store.addEvidence(id, order[i], position, i == 0 && r == 0);
        }
    }
}
