#pragma once
// The level meters' data source (the recorder window controller) and their delegate type.

#include <QWidget>
#include <vector>

class QVVUViewDataSource {
public:
    virtual ~QVVUViewDataSource() = default;
    // The current levels, one per channel (linear, 0 = silence, 1 = full scale), or an empty
    // list when there is nothing to show. Called on the main thread at every tick of the
    // meter's timer; must not block.
    virtual std::vector<float> dataForVUView(QWidget* view) = 0;
};

// Declared type of a meter's delegate; the meters send it nothing.
class QVVUViewDelegate {
public:
    virtual ~QVVUViewDelegate() = default;
};
