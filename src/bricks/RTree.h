#pragma once

#include <cassert>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "bricks/RTreeVolumes.h"
#include "core/LargeBlock.h"
#include "core/LargeBlockFaulter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qvl::bricks {

// How leaves hold their entries: the data value as given, and each box's extent (max - min) in
// the unsigned type of the coordinates, so any box fits.
template <typename DataType, typename ElemType>
struct PlainLeaves {
    using Stored = DataType;
    using Extent = std::make_unsigned_t<ElemType>;
    static Stored toStored(DataType const& data) { return data; }
    static DataType fromStored(Stored const& stored) { return stored; }
    // Values may repeat, so a removal searches for its entry.
    static constexpr bool uniqueKeys = false;
    static uint32_t keyOf(Stored const&) { return 0; }
};

// Guttman's R-tree (1984) with the quadratic split over inclusive integer boxes.
//
// The shape of the tree decides the order in which searches report entries, and the brick
// store's first-match queries depend on that order, so every tie-break below is deliberate:
// do not swap in another split or another volume measure.
//
// Volumes are "spherical": the volume of the sphere around the box's half extents. Because the
// boxes are inclusive, a single cell has volume 0.
//
// The loops over the three axes and over a node's slots ask to be unrolled (`#pragma GCC
// unroll`): GCC's -O2 leaves them rolled, and unrolled they take about a fifth off building a
// large tree.
//
// Leaves, most of the nodes, are smaller than internal nodes: `Leaves` (see PlainLeaves) may
// keep a smaller form of each data value and a narrower extent than a full max corner. Insert
// refuses (throws std::length_error) a box whose extent does not fit, before changing anything.
//
// Every node knows its parent. When `Leaves::uniqueKeys` says each stored value is in the tree
// at most once and has a small number (`Leaves::keyOf`), the tree also keeps which leaf holds
// each value, so a removal climbs from that leaf instead of searching down from the root: in a
// million-entry tree the search from the root read about as many nodes as a query does, most
// of them missing the cache. The climb makes the very changes the search would have made.
template <typename DataType, typename ElemType, int NumDims, typename ElemTypeReal, int MaxNodes, int MinNodes,
          typename Leaves = PlainLeaves<DataType, ElemType>>
class RTree {
    static_assert(NumDims == 3, "the volume measure is written for three dimensions");
    static_assert(MinNodes > 0 && MinNodes <= MaxNodes / 2, "a split must be able to fill both halves");
    static_assert(MaxNodes <= 32, "a node's overlap test answers a 32-bit mask");
    static_assert(std::is_integral_v<ElemType>, "leaves keep extents as unsigned differences");

    using Volumes = RTreeVolumes<ElemType, ElemTypeReal, NumDims>;
    using Stored = typename Leaves::Stored;
    using Extent = typename Leaves::Extent;
    using Unsigned = std::make_unsigned_t<ElemType>;
    static_assert(std::is_unsigned_v<Extent> && sizeof(Extent) <= sizeof(ElemType));
    static_assert(std::is_trivially_copyable_v<Stored>);

public:
    struct Rect {
        ElemType min[NumDims];
        ElemType max[NumDims];
    };
    struct Node;
    // A child node (internal nodes) or a data value (leaves), in two separate fields.
    struct Branch {
        Rect rect;
        Node* child = nullptr;
        DataType data{};
    };
    struct InternalNode;
    struct LeafNode;
    // What internal nodes and leaves share; the level tells which one a node is.
    struct Node {
        uint8_t count = 0;              // entries in use
        uint8_t level = 0;              // 0 for a leaf, the height above the leaves otherwise
        uint32_t number = 0;            // the node's place in its pool (see NodePool::at)
        InternalNode* parent = nullptr; // null for the root

        bool isInternalNode() const { return level > 0; }
        bool isLeaf() const { return level == 0; }
        InternalNode const* internal() const { return static_cast<InternalNode const*>(this); }
        LeafNode const* leaf() const { return static_cast<LeafNode const*>(this); }
        Rect rect(int index) const { return isLeaf() ? leaf()->rect(index) : internal()->rect(index); }
        Node* child(int index) const { return internal()->children[index]; }
        Branch getBranch(int index) const {
            Branch branch;
            branch.rect = rect(index);
            if (isInternalNode())
                branch.child = internal()->children[index];
            else
                branch.data = Leaves::fromStored(leaf()->data[index]);
            return branch;
        }
    };
    // The rectangles are stored axis by axis, so that testing all of a node's branches is a few
    // vector instructions.
    struct InternalNode : Node {
        ElemType min[NumDims][MaxNodes] = {};
        ElemType max[NumDims][MaxNodes] = {};
        Node* children[MaxNodes] = {};

        Rect rect(int index) const {
            Rect rect;
#pragma GCC unroll 8
            for (int axis = 0; axis < NumDims; axis++) {
                rect.min[axis] = min[axis][index];
                rect.max[axis] = max[axis][index];
            }
            return rect;
        }
        void setRect(int index, Rect const& rect) {
#pragma GCC unroll 8
            for (int axis = 0; axis < NumDims; axis++) {
                min[axis][index] = rect.min[axis];
                max[axis][index] = rect.max[axis];
            }
        }
    };
    // A leaf keeps each box as its min corner and its extent (max = min + extent).
    struct LeafNode : Node {
        ElemType min[NumDims][MaxNodes] = {};
        Extent extent[NumDims][MaxNodes] = {};
        Stored data[MaxNodes] = {};

        ElemType maxOf(int axis, int index) const {
            return static_cast<ElemType>(static_cast<Unsigned>(min[axis][index]) + extent[axis][index]);
        }
        Rect rect(int index) const {
            Rect rect;
#pragma GCC unroll 8
            for (int axis = 0; axis < NumDims; axis++) {
                rect.min[axis] = min[axis][index];
                rect.max[axis] = maxOf(axis, index);
            }
            return rect;
        }
        // The box fits: Insert checked it.
        void setRect(int index, Rect const& rect) {
#pragma GCC unroll 8
            for (int axis = 0; axis < NumDims; axis++) {
                min[axis][index] = rect.min[axis];
                extent[axis][index] =
                    static_cast<Extent>(static_cast<Unsigned>(rect.max[axis]) - static_cast<Unsigned>(rect.min[axis]));
            }
        }
    };

    RTree() : root(leaves.take()) {}
    // The pools free every node at once.
    virtual ~RTree() = default;
    RTree(RTree const&) = delete;
    RTree& operator=(RTree const&) = delete;

    // Adds an entry with the box [min, max] (inclusive corners).
    void Insert(ElemType const* min, ElemType const* max, DataType const& data) {
        Entry entry;
        for (int axis = 0; axis < NumDims; axis++) {
            assert(min[axis] <= max[axis]);
            entry.rect.min[axis] = min[axis];
            entry.rect.max[axis] = max[axis];
            if constexpr (sizeof(Extent) < sizeof(Unsigned)) {
                if (static_cast<Unsigned>(max[axis]) - static_cast<Unsigned>(min[axis]) >
                    std::numeric_limits<Extent>::max())
                    throw std::length_error("a box too large for the tree's leaves");
            }
        }
        entry.data = Leaves::toStored(data);
        InsertRect(entry, 0);
    }

    // Removes the leaf entry holding `data`, looking only below boxes that overlap [min, max]
    // (fastest when that is the entry's own box). Nothing happens when there is no such entry;
    // for a value stored more than once, which of its entries goes is not fixed.
    void Remove(ElemType const* min, ElemType const* max, DataType const& data) {
        Rect rect;
        for (int axis = 0; axis < NumDims; axis++) {
            rect.min[axis] = min[axis];
            rect.max[axis] = max[axis];
        }
        RemoveRect(rect, Leaves::toStored(data));
    }

    // Calls `callback` for every entry whose box overlaps [min, max] (touching counts), in tree
    // order, until it answers false. Answers how many entries were reached; an empty callback
    // only counts.
    int Search(ElemType const* min, ElemType const* max, std::function<bool(DataType const&)> const& callback) const {
        if (callback)
            return searchEach(min, max, callback);
        return searchEach(min, max, [](DataType const&) { return true; });
    }

    // Search with the callback inlined; the same visiting order.
    template <typename Callback>
    int searchEach(ElemType const* min, ElemType const* max, Callback&& callback) const {
        Rect rect;
        for (int axis = 0; axis < NumDims; axis++) {
            rect.min[axis] = min[axis];
            rect.max[axis] = max[axis];
        }
        int found = 0;
        Probe const probe(rect);
        searchBatch(root, probe, found, callback);
        return found;
    }

    // Makes the nodes for about `entries` more entries now and has a helper thread fault their
    // memory in (LargeBlockFaulter), so that a large load's insertions do not stop at every new
    // page. Callers that take the count from a file check it against the file's size first.
    void reserve(size_t entries, bool faultNow = true) {
        // Trees built by insertion hold about five and a half entries a leaf, and about four
        // and a half branches an internal node.
        std::vector<void*> fresh = leaves.reserve(entries / 5 + 1);
        std::vector<void*> more = internals.reserve(entries / 20 + 1);
        unfaulted.insert(unfaulted.end(), fresh.begin(), fresh.end());
        unfaulted.insert(unfaulted.end(), more.begin(), more.end());
        if (faultNow)
            faultReserved();
    }
    // Starts faulting in what reserve(entries, false) made (see BrickSlab::reserve).
    void faultReserved() {
        if (!unfaulted.empty())
            faulter.start(std::exchange(unfaulted, {}));
    }
    // Frees the room that reserve made and no node took, but for the first `keepBlocks` blocks
    // of each kind of node: a load of a few bricks (a joining client's packet) that reserved the
    // next block ahead has it faulted in on the helper while its bricks still fill the one
    // before, and the next load finds it, not a fresh block that the loading thread would fault
    // in itself; that load waits for the helper only when a block goes.
    void releaseReserve(size_t keepBlocks = 0) {
        if (keepBlocks > 0 && !leaves.hasReserveBeyond(keepBlocks) && !internals.hasReserveBeyond(keepBlocks))
            return;
        faulter.finish();
        unfaulted.clear();
        leaves.releaseReserve(keepBlocks);
        internals.releaseReserve(keepBlocks);
    }

    // Frees every node and starts again from an empty leaf root.
    void RemoveAll() {
        faulter.finish();
        unfaulted.clear();
        internals = NodePool<InternalNode>();
        leaves = NodePool<LeafNode>();
        leafOfKey = {};
        root = leaves.take();
    }

    Node const* getRoot() const { return root; }

    // The spherical volume of a box (exposed for tests of the split rules).
    ElemTypeReal volume(Rect const& rect) const { return CalcRectVolume(rect); }

private:
    // A branch while it moves between nodes, with the data value in its stored form.
    struct Entry {
        Rect rect;
        Node* child = nullptr;
        Stored data{};
    };

    // Every branch of one split: the full node and the entry that did not fit.
    struct PartitionVars {
        static constexpr int notTaken = -1;
        // Branches rounded up to whole groups of four, for the volume lanes.
        static constexpr int lanes = (MaxNodes + 1 + 3) / 4 * 4;
        int partition[MaxNodes + 1];
        int total = MaxNodes + 1;
        int minFill = MinNodes;
        int count[2] = {0, 0};
        Rect cover[2];
        ElemTypeReal area[2] = {0, 0};
        Entry branchBuf[MaxNodes + 1];
        // The branches' boxes axis by axis (the lanes past `total` hold empty boxes).
        ElemType low[NumDims][lanes] = {};
        ElemType high[NumDims][lanes] = {};
        // The volume of each branch's box combined with each group's cover, kept while the
        // cover stays the same.
        ElemTypeReal combined[2][lanes] = {};
    };

    // Nodes come from blocks of many (LargeBlock) and freed ones wait for reuse: a
    // million-brick world has about 200,000 nodes, and a heap allocation each cost more than the
    // splits did. Blocks are freed whole, without running node destructors.
    template <typename NodeType>
    class NodePool {
        static_assert(std::is_trivially_destructible_v<NodeType>);

    public:
        NodeType* take() {
            if (!freeNodes.empty()) {
                NodeType* node = freeNodes.back();
                freeNodes.pop_back();
                uint32_t number = node->number;
                *node = NodeType();
                node->number = number;
                return node;
            }
            if (usedInLast == blockSize) {
                if (filling == blocks.size())
                    blocks.push_back(std::make_unique<LargeBlock>());
                filling++;
                usedInLast = 0;
            }
            NodeType* node = new (static_cast<NodeType*>(blocks[filling - 1]->data()) + usedInLast) NodeType();
            node->number = static_cast<uint32_t>((filling - 1) * blockSize + usedInLast++);
            return node;
        }
        // The node that take() numbered `number`.
        NodeType* at(uint32_t number) const {
            return static_cast<NodeType*>(blocks[number / blockSize]->data()) + number % blockSize;
        }
        void give(NodeType* node) { freeNodes.push_back(node); }

        // Blocks for `nodes` more nodes (beyond the room left), made now; answers the new ones.
        std::vector<void*> reserve(size_t nodes) {
            size_t room = (blocks.size() - filling) * blockSize + (blockSize - usedInLast);
            std::vector<void*> fresh;
            for (; room < nodes; room += blockSize) {
                blocks.push_back(std::make_unique<LargeBlock>());
                fresh.push_back(blocks.back()->data());
            }
            return fresh;
        }
        // Frees the blocks that reserve made and no node took yet, but for the first `keep`.
        bool hasReserveBeyond(size_t keep) const { return blocks.size() > filling + keep; }
        void releaseReserve(size_t keep) {
            if (hasReserveBeyond(keep))
                blocks.resize(filling + keep);
        }

    private:
        static constexpr size_t blockSize = LargeBlock::bytes / sizeof(NodeType);
        // Blocks [0, filling) hold nodes; the ones after wait, reserved.
        std::vector<std::unique_ptr<LargeBlock>> blocks;
        size_t filling = 0;
        size_t usedInLast = blockSize;
        std::vector<NodeType*> freeNodes;
    };

    static InternalNode* asInternal(Node* node) { return static_cast<InternalNode*>(node); }
    static LeafNode* asLeaf(Node* node) { return static_cast<LeafNode*>(node); }

    // A new empty node of the given level.
    Node* allocNode(int level) {
        if (level == 0)
            return leaves.take();
        InternalNode* node = internals.take();
        node->level = static_cast<uint8_t>(level);
        return node;
    }
    void freeNode(Node* node) {
        if (node->isLeaf())
            leaves.give(asLeaf(node));
        else
            internals.give(asInternal(node));
    }

    static Entry getEntry(Node const* node, int index) {
        Entry entry;
        if (node->isLeaf()) {
            entry.rect = node->leaf()->rect(index);
            entry.data = node->leaf()->data[index];
        } else {
            entry.rect = node->internal()->rect(index);
            entry.child = node->internal()->children[index];
        }
        return entry;
    }
    // Every entry reaches its node here, so this keeps the parents and the leaf of each key.
    void setEntry(Node* node, int index, Entry const& entry) {
        if (node->isLeaf()) {
            asLeaf(node)->setRect(index, entry.rect);
            asLeaf(node)->data[index] = entry.data;
            if constexpr (Leaves::uniqueKeys)
                setLeafOf(Leaves::keyOf(entry.data), node->number);
        } else {
            asInternal(node)->setRect(index, entry.rect);
            asInternal(node)->children[index] = entry.child;
            entry.child->parent = asInternal(node);
        }
    }

    ElemTypeReal CalcRectVolume(Rect const& rect) const { return Volumes::one(rect.min, rect.max, unitSphereVolume); }

    static bool sameRect(Rect const& a, Rect const& b) {
#pragma GCC unroll 8
        for (int axis = 0; axis < NumDims; axis++)
            if (a.min[axis] != b.min[axis] || a.max[axis] != b.max[axis])
                return false;
        return true;
    }

    static Rect CombineRect(Rect const& a, Rect const& b) {
        Rect combined;
#pragma GCC unroll 8
        for (int axis = 0; axis < NumDims; axis++) {
            combined.min[axis] = a.min[axis] < b.min[axis] ? a.min[axis] : b.min[axis];
            combined.max[axis] = a.max[axis] > b.max[axis] ? a.max[axis] : b.max[axis];
        }
        return combined;
    }

    static Rect NodeCover(Node const* node) {
        Rect rect = node->rect(0);
        if (node->isLeaf()) {
            LeafNode const* leaf = node->leaf();
#pragma GCC unroll 8
            for (int axis = 0; axis < NumDims; axis++) {
                for (int index = 1; index < node->count; index++) {
                    ElemType low = leaf->min[axis][index], high = leaf->maxOf(axis, index);
                    rect.min[axis] = rect.min[axis] < low ? rect.min[axis] : low;
                    rect.max[axis] = high > rect.max[axis] ? high : rect.max[axis];
                }
            }
            return rect;
        }
        InternalNode const* internal = node->internal();
#pragma GCC unroll 8
        for (int axis = 0; axis < NumDims; axis++) {
            for (int index = 1; index < node->count; index++) {
                ElemType low = internal->min[axis][index], high = internal->max[axis][index];
                rect.min[axis] = rect.min[axis] < low ? rect.min[axis] : low;
                rect.max[axis] = high > rect.max[axis] ? high : rect.max[axis];
            }
        }
        return rect;
    }

    // Inserts an entry at `level` (0 for data, higher for the subtrees of eliminated nodes),
    // growing a new root when the old one splits.
    void InsertRect(Entry const& entry, int level) {
        Node* newNode = nullptr;
        if (InsertRectRec(entry, root, &newNode, level)) {
            Node* newRoot = allocNode(root->level + 1);
            Entry side;
            side.rect = NodeCover(root);
            side.child = root;
            AddBranch(side, newRoot, nullptr);
            side.rect = NodeCover(newNode);
            side.child = newNode;
            AddBranch(side, newRoot, nullptr);
            root = newRoot;
        }
    }

    // True when `node` was split, with the split-off node in *newNode.
    bool InsertRectRec(Entry const& entry, Node* node, Node** newNode, int level) {
        if (node->level > level) {
            InternalNode* internal = asInternal(node);
            Node* otherNode = nullptr;
            int index = PickBranch(entry.rect, internal);
            if (!InsertRectRec(entry, internal->children[index], &otherNode, level)) {
                internal->setRect(index, CombineRect(entry.rect, internal->rect(index)));
                return false;
            }
            internal->setRect(index, NodeCover(internal->children[index]));
            Entry side;
            side.child = otherNode;
            side.rect = NodeCover(otherNode);
            return AddBranch(side, node, newNode);
        }
        if (node->level == level)
            return AddBranch(entry, node, newNode);
        assert(false && "insertion below its target level");
        return false;
    }

    // True when the node was full and split.
    bool AddBranch(Entry const& entry, Node* node, Node** newNode) {
        if (node->count < MaxNodes) {
            setEntry(node, node->count, entry);
            node->count++;
            return false;
        }
        assert(newNode);
        SplitNode(node, entry, newNode);
        return true;
    }

    // The branch needing the least volume increase; ties go to the smaller volume, then the
    // lower index.
    int PickBranch(Rect const& rect, InternalNode const* node) const {
        // Every slot's volumes at once; slots past the
        // count hold stale boxes and are not looked at.
        ElemTypeReal areas[MaxNodes];
        ElemTypeReal combined[MaxNodes];
        Volumes::template withBox<MaxNodes>(node->min, node->max, 0, node->count, rect.min, rect.max, unitSphereVolume,
                                            combined, areas);
        int best = 0;
        ElemTypeReal bestIncrease = 0;
        ElemTypeReal bestArea = 0;
#pragma GCC unroll 8
        for (int index = 0; index < node->count; index++) {
            ElemTypeReal area = areas[index];
            ElemTypeReal increase = combined[index] - area;
            if (index == 0 || increase < bestIncrease || (increase == bestIncrease && area < bestArea)) {
                best = index;
                bestArea = area;
                bestIncrease = increase;
            }
        }
        return best;
    }

    void SplitNode(Node* node, Entry const& entry, Node** newNode) {
        PartitionVars vars;
        GetBranches(node, entry, vars);
        ChoosePartition(vars);
        // Only a full node splits, and the one caller without a newNode adds two branches to a
        // fresh root (the analyzer, blind to the count, takes that path for a split).
        // NOLINTNEXTLINE(clang-analyzer-core.NullDereference)
        *newNode = allocNode(node->level);
        node->count = 0;
        LoadNodes(node, *newNode, vars);
    }

    void GetBranches(Node const* node, Entry const& entry, PartitionVars& vars) const {
        for (int index = 0; index < MaxNodes; index++)
            vars.branchBuf[index] = getEntry(node, index);
        vars.branchBuf[MaxNodes] = entry;
#pragma GCC unroll 8
        for (int index = 0; index < MaxNodes + 1; index++) {
#pragma GCC unroll 8
            for (int axis = 0; axis < NumDims; axis++) {
                vars.low[axis][index] = vars.branchBuf[index].rect.min[axis];
                vars.high[axis][index] = vars.branchBuf[index].rect.max[axis];
            }
        }
    }

    void ChoosePartition(PartitionVars& vars) const {
        for (int index = 0; index < vars.total; index++)
            vars.partition[index] = PartitionVars::notTaken;
        PickSeeds(vars);
        MeasureWithCover(0, vars);
        MeasureWithCover(1, vars);
        int const limit = vars.total - vars.minFill;
        while (vars.count[0] + vars.count[1] < vars.total && vars.count[0] < limit && vars.count[1] < limit) {
            bool haveCandidate = false;
            ElemTypeReal biggestDiff = 0;
            int chosen = 0;
            int betterGroup = 0;
#pragma GCC unroll 8
            for (int index = 0; index < vars.total; index++) {
                if (vars.partition[index] != PartitionVars::notTaken)
                    continue;
                ElemTypeReal growth0 = vars.combined[0][index] - vars.area[0];
                ElemTypeReal growth1 = vars.combined[1][index] - vars.area[1];
                ElemTypeReal diff = growth1 - growth0;
                int group = 0;
                if (!(diff >= 0)) {
                    group = 1;
                    diff = -diff;
                }
                if (!haveCandidate || diff > biggestDiff) {
                    haveCandidate = true;
                    biggestDiff = diff;
                    chosen = index;
                    betterGroup = group;
                } else if (diff == biggestDiff && vars.count[group] < vars.count[betterGroup]) {
                    chosen = index;
                    betterGroup = group;
                }
            }
            // A branch inside its group's cover leaves the group's volumes as they were.
            if (Classify(chosen, betterGroup, vars))
                MeasureWithCover(betterGroup, vars);
        }
        if (vars.count[0] + vars.count[1] < vars.total) {
            int group = vars.count[0] >= limit ? 1 : 0;
            for (int index = 0; index < vars.total; index++)
                if (vars.partition[index] == PartitionVars::notTaken)
                    Classify(index, group, vars);
        }
    }

    // The pair that would waste the most volume together seeds the two groups; the first such
    // pair in index order wins ties.
    void PickSeeds(PartitionVars& vars) const {
        ElemTypeReal area[PartitionVars::lanes];
        ElemTypeReal together[PartitionVars::lanes];
        int seed0 = 0;
        int seed1 = 1;
        ElemTypeReal worst = 0;
        bool first = true;
        for (int a = 0; a < vars.total - 1; a++) {
            Rect const& rectA = vars.branchBuf[a].rect;
            // The first pass also measures every branch alone.
            Volumes::template withBox<PartitionVars::lanes>(vars.low, vars.high, a == 0 ? 0 : a + 1, vars.total,
                                                            rectA.min, rectA.max, unitSphereVolume, together,
                                                            a == 0 ? area : nullptr);
#pragma GCC unroll 8
            for (int b = a + 1; b < vars.total; b++) {
                ElemTypeReal waste = together[b] - area[a] - area[b];
                if (first || waste > worst) {
                    first = false;
                    worst = waste;
                    seed0 = a;
                    seed1 = b;
                }
            }
        }
        Classify(seed0, 0, vars);
        Classify(seed1, 1, vars);
    }

    // True when the group's cover changed.
    bool Classify(int index, int group, PartitionVars& vars) const {
        vars.partition[index] = group;
        Rect cover = vars.branchBuf[index].rect;
        if (vars.count[group] > 0)
            cover = CombineRect(cover, vars.cover[group]);
        vars.count[group]++;
        if (vars.count[group] > 1 && sameRect(cover, vars.cover[group]))
            return false;
        vars.cover[group] = cover;
        vars.area[group] = CalcRectVolume(cover);
        return true;
    }

    // Every branch's volume together with the group's cover, once the cover has changed.
    void MeasureWithCover(int group, PartitionVars& vars) const {
        Rect const& cover = vars.cover[group];
        Volumes::template withBox<PartitionVars::lanes>(vars.low, vars.high, 0, vars.total, cover.min, cover.max,
                                                        unitSphereVolume, vars.combined[group], nullptr);
    }

    void LoadNodes(Node* nodeA, Node* nodeB, PartitionVars const& vars) {
        Node* targets[2] = {nodeA, nodeB};
        // The partition fits each group into its node, so no entry here splits a node again.
        for (int index = 0; index < vars.total; index++) {
            Node* node = targets[vars.partition[index]];
            assert(node->count < MaxNodes);
            setEntry(node, node->count, vars.branchBuf[index]);
            node->count++;
        }
    }

    void RemoveRect(Rect const& rect, Stored const& data) {
        // The nodes taken out of the tree, in the order they were taken (leaves first); their
        // entries go back in from the last taken, the highest.
        std::vector<Node*>& eliminated = eliminatedScratch;
        eliminated.clear();
        bool missing;
        if constexpr (Leaves::uniqueKeys) {
            missing = RemoveFromItsLeaf(rect, data, eliminated);
        } else {
            // The entry's own box lies inside every box above it, so when [min, max] is that box
            // only the branches containing it need a look: far fewer than those overlapping it.
            // Removing with another box falls back to every overlapping branch.
            missing = RemoveRectRec(rect, data, root, eliminated, true);
            if (missing)
                missing = RemoveRectRec(rect, data, root, eliminated, false);
        }
        if (!missing) {
            for (size_t taken = eliminated.size(); taken-- > 0;) {
                Node* node = eliminated[taken];
                for (int index = 0; index < node->count; index++)
                    InsertRect(getEntry(node, index), node->level);
                freeNode(node);
            }
            if (root->count == 1 && root->isInternalNode()) {
                Node* child = root->child(0);
                freeNode(root);
                root = child;
                root->parent = nullptr;
            }
        }
    }

    // RemoveRectRec's changes for a value whose leaf the tree knows: the search from the root
    // reaches that leaf exactly when every branch on the way overlaps `rect`, and being the only
    // entry of its value, the leaf's entry is the one the search would take. Climbing, each node
    // left with fewer than MinNodes entries is eliminated and every other branch on the way
    // shrinks to its child's cover, as the search does on its way back up. False when removed.
    bool RemoveFromItsLeaf(Rect const& rect, Stored const& data, std::vector<Node*>& eliminated) {
        uint32_t key = Leaves::keyOf(data);
        if (key >= leafOfKey.size() || leafOfKey[key] == noLeaf)
            return true;
        LeafNode* leaf = leaves.at(leafOfKey[key]);
        int slot = 0;
        while (slot < leaf->count && !(leaf->data[slot] == data))
            slot++;
        if (slot == leaf->count)
            return true;
        // Every branch's box is its child's cover, so the entry's own box lies inside every box
        // on the way up: only another box needs the climb that checks them.
        if (!sameRect(leaf->rect(slot), rect)) {
            for (Node const* node = leaf; node->parent; node = node->parent) {
                InternalNode const* parent = node->parent;
                int index = slotOf(parent, node);
                Rect const branch = parent->rect(index);
                if (!overlapping(branch, rect))
                    return true;
            }
        }
        DisconnectBranch(leaf, slot);
        leafOfKey[key] = noLeaf;
        // Once a node keeps its entries and its cover, nothing above it changes: the rest of the
        // climb would write every box as it is.
        for (Node* node = leaf; node->parent; node = node->parent) {
            InternalNode* parent = node->parent;
            int index = slotOf(parent, node);
            if (node->count >= MinNodes) {
                Rect const cover = NodeCover(node);
                if (sameRect(cover, parent->rect(index)))
                    break;
                parent->setRect(index, cover);
            } else {
                eliminated.push_back(node);
                DisconnectBranch(parent, index);
            }
        }
        return false;
    }

    static int slotOf(InternalNode const* parent, Node const* child) {
        int index = 0;
        while (parent->children[index] != child)
            index++;
        return index;
    }

    static bool overlapping(Rect const& a, Rect const& b) {
        bool overlap = true;
#pragma GCC unroll 8
        for (int axis = 0; axis < NumDims; axis++)
            overlap &= (a.min[axis] <= b.max[axis]) & (b.min[axis] <= a.max[axis]);
        return overlap;
    }

    void setLeafOf(uint32_t key, uint32_t leafNumber) {
        if (key >= leafOfKey.size()) {
            // Keys come from a dense numbering: grow by an
            // eighth, not double, to keep the room small.
            size_t size = static_cast<size_t>(key) + 1 + key / 8;
            leafOfKey.reserve(size);
            leafOfKey.resize(size, noLeaf);
        }
        leafOfKey[key] = leafNumber;
    }

    // False when the entry was found and removed below `node`.
    // With `containing`, only below branches whose box contains `rect`.
    bool RemoveRectRec(Rect const& rect, Stored const& data, Node* node, std::vector<Node*>& eliminated,
                       bool containing) {
        if (node->isInternalNode()) {
            InternalNode* internal = asInternal(node);
            unsigned hits =
                (containing ? ContainMask(internal, rect) : OverlapMask(internal, rect)) & ((1u << node->count) - 1);
            prefetchChildren(internal, hits);
            for (; hits; hits &= hits - 1) {
                int index = __builtin_ctz(hits);
                Node* child = internal->children[index];
                if (!RemoveRectRec(rect, data, child, eliminated, containing)) {
                    if (child->count >= MinNodes) {
                        internal->setRect(index, NodeCover(child));
                    } else {
                        eliminated.push_back(child);
                        DisconnectBranch(node, index);
                    }
                    return false;
                }
            }
            return true;
        }
        LeafNode* leaf = asLeaf(node);
        for (int index = 0; index < node->count; index++) {
            if (leaf->data[index] == data) {
                DisconnectBranch(node, index);
                return false;
            }
        }
        return true;
    }

    // The node's last branch moves into the freed slot.
    static void DisconnectBranch(Node* node, int index) {
        int last = node->count - 1;
        if (node->isLeaf()) {
            LeafNode* leaf = asLeaf(node);
            for (int axis = 0; axis < NumDims; axis++) {
                leaf->min[axis][index] = leaf->min[axis][last];
                leaf->extent[axis][index] = leaf->extent[axis][last];
            }
            leaf->data[index] = leaf->data[last];
        } else {
            InternalNode* internal = asInternal(node);
            for (int axis = 0; axis < NumDims; axis++) {
                internal->min[axis][index] = internal->min[axis][last];
                internal->max[axis][index] = internal->max[axis][last];
            }
            internal->children[index] = internal->children[last];
        }
        node->count--;
    }

    // Bit i set when slot i's box overlaps `rect` (slots past the count are stale: mask them).
    // A box as the overlap tests take it: with its corners already spread over the vector lanes,
    // once per search rather than once per node (that took a tenth of a query's instructions).
    struct Probe {
        Rect rect;
#if defined(__SSE2__)
        __m128i low[NumDims];
        __m128i high[NumDims];
#endif
        // Implicit: a one-off test may pass a plain box.
        Probe(Rect const& box) : rect(box) {
#if defined(__SSE2__)
#pragma GCC unroll 8
            for (int axis = 0; axis < NumDims; axis++) {
                low[axis] = _mm_set1_epi32(static_cast<int>(box.min[axis]));
                high[axis] = _mm_set1_epi32(static_cast<int>(box.max[axis]));
            }
#endif
        }
    };

    static unsigned OverlapMask(InternalNode const* node, Probe const& probe) {
        return internalMask<false>(node, probe);
    }
    // Bit i set when slot i's box contains `rect`.
    static unsigned ContainMask(InternalNode const* node, Probe const& probe) {
        return internalMask<true>(node, probe);
    }

    template <bool containing>
    static unsigned internalMask(InternalNode const* node, Probe const& probe) {
        Rect const& rect = probe.rect;
#if defined(__SSE2__)
        if constexpr (simdSlots) {
            return simdMask<containing>(probe, [node](int axis, int first, __m128i& low, __m128i& high) {
                low = _mm_loadu_si128(reinterpret_cast<__m128i const*>(&node->min[axis][first]));
                high = _mm_loadu_si128(reinterpret_cast<__m128i const*>(&node->max[axis][first]));
            });
        }
#endif
        unsigned mask = 0;
        for (int index = 0; index < MaxNodes; index++) {
            bool hit = true;
            for (int axis = 0; axis < NumDims; axis++) {
                ElemType low = node->min[axis][index], high = node->max[axis][index];
                if constexpr (containing)
                    hit &= (low <= rect.min[axis]) & (rect.max[axis] <= high);
                else
                    hit &= (rect.min[axis] <= high) & (low <= rect.max[axis]);
            }
            mask |= static_cast<unsigned>(hit) << index;
        }
        return mask;
    }

    static unsigned OverlapMask(LeafNode const* node, Probe const& probe) {
        Rect const& rect = probe.rect;
#if defined(__SSE2__)
        if constexpr (simdSlots && (sizeof(Extent) == 4 || (sizeof(Extent) == 1 && MaxNodes == 8))) {
            return simdMask<false>(probe, [node](int axis, int first, __m128i& low, __m128i& high) {
                low = _mm_loadu_si128(reinterpret_cast<__m128i const*>(&node->min[axis][first]));
                __m128i extent;
                if constexpr (sizeof(Extent) == 4) {
                    extent = _mm_loadu_si128(reinterpret_cast<__m128i const*>(&node->extent[axis][first]));
                } else {
                    // The eight one-byte extents widened to 32 bits; this half's four.
                    __m128i bytes = _mm_loadl_epi64(reinterpret_cast<__m128i const*>(&node->extent[axis][0]));
                    __m128i words = _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
                    extent = first == 0 ? _mm_unpacklo_epi16(words, _mm_setzero_si128())
                                        : _mm_unpackhi_epi16(words, _mm_setzero_si128());
                }
                high = _mm_add_epi32(low, extent); // wraps as the scalar max does
            });
        }
#endif
        unsigned mask = 0;
        for (int index = 0; index < MaxNodes; index++) {
            bool overlap = true;
            for (int axis = 0; axis < NumDims; axis++)
                overlap &= (rect.min[axis] <= node->maxOf(axis, index)) & (node->min[axis][index] <= rect.max[axis]);
            mask |= static_cast<unsigned>(overlap) << index;
        }
        return mask;
    }

#if defined(__SSE2__)
    // Four slots at a time where the coordinates are 32-bit: `corners` loads four slots' min
    // and max on one axis. A slot misses when, on any axis, its box ends before `rect` starts or
    // starts after it ends (overlap), or starts after `rect` starts or ends before it ends
    // (containing).
    template <bool containing, typename Corners>
    static unsigned simdMask(Probe const& probe, Corners const& corners) {
        unsigned mask = 0;
        for (int first = 0; first < MaxNodes; first += 4) {
            __m128i miss = _mm_setzero_si128();
            for (int axis = 0; axis < NumDims; axis++) {
                __m128i low, high;
                corners(axis, first, low, high);
                __m128i const rectMin = probe.low[axis], rectMax = probe.high[axis];
                if constexpr (containing) {
                    miss = _mm_or_si128(miss, _mm_cmpgt_epi32(low, rectMin));
                    miss = _mm_or_si128(miss, _mm_cmpgt_epi32(rectMax, high));
                } else {
                    miss = _mm_or_si128(miss, _mm_cmpgt_epi32(rectMin, high));
                    miss = _mm_or_si128(miss, _mm_cmpgt_epi32(low, rectMax));
                }
            }
            mask |= (~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(miss))) & 0xfu) << first;
        }
        return mask;
    }
#endif
    static constexpr bool simdSlots = sizeof(ElemType) == 4 && std::is_signed_v<ElemType> && MaxNodes % 4 == 0;

    // False when the callback asked to stop.
    //
    // The walk goes level by level from `top`: every overlapping node of one level is listed (in
    // the order a depth-first walk would reach it) and asked for before any of them is read, so
    // that the cache misses of a level overlap instead of following one another; the leaves are
    // then visited in that same order, so entries come out exactly as depth first. A level too
    // wide for the lists is searched node by node, each of its nodes in order as a walk of its
    // own, which keeps the same order. Walking from the root rather than from each node three
    // levels up took a million-brick query from about twenty rounds of misses one after another
    // to one round a level.
    template <typename Callback>
    static bool searchBatch(Node const* top, Probe const& rect, int& found, Callback& callback) {
        Node const* lists[2][batchWidth];
        Node const** current = lists[0];
        Node const** next = lists[1];
        int size = 1;
        current[0] = top;
        for (int level = top->level; level > 0 && size > 0; level--) {
            if (size > batchWidth / MaxNodes) {
                for (int at = 0; at < size; at++)
                    if (!searchBatch(current[at], rect, found, callback))
                        return false;
                return true;
            }
            int nextSize = 0;
            // One loop for each child size, so that the prefetches unroll.
            auto listChildren = [&](auto childBytes) {
                for (int at = 0; at < size; at++) {
                    InternalNode const* internal = current[at]->internal();
                    unsigned hits = OverlapMask(internal, rect) & ((1u << internal->count) - 1);
                    for (; hits; hits &= hits - 1) {
                        Node const* child = internal->children[__builtin_ctz(hits)];
                        prefetchBytes<decltype(childBytes)::value>(child);
                        next[nextSize++] = child;
                    }
                }
            };
            if (level == 1)
                listChildren(std::integral_constant<size_t, sizeof(LeafNode)>{});
            else
                listChildren(std::integral_constant<size_t, sizeof(InternalNode)>{});
            std::swap(current, next);
            size = nextSize;
        }
        for (int at = 0; at < size; at++) {
            LeafNode const* leaf = current[at]->leaf();
            unsigned hits = OverlapMask(leaf, rect) & ((1u << leaf->count) - 1);
            for (; hits; hits &= hits - 1) {
                found++;
                DataType const data = Leaves::fromStored(leaf->data[__builtin_ctz(hits)]);
                if (!callback(data))
                    return false;
            }
        }
        return true;
    }
    // Nodes listed at once: 4 KiB of lists on the stack, far more than a query's box meets on
    // one level.
    static constexpr int batchWidth = 256;

    // Asks for the children in `hits` before the first is visited, so that their cache misses
    // overlap.
    static void prefetchChildren(InternalNode const* node, unsigned hits) {
        bool const childrenAreLeaves = node->level == 1;
        for (; hits; hits &= hits - 1) {
            Node const* child = node->children[__builtin_ctz(hits)];
            if (childrenAreLeaves)
                prefetchBytes<sizeof(LeafNode)>(child);
            else
                prefetchBytes<sizeof(InternalNode)>(child);
        }
    }

    // Every cache line of [place, place + size).
    template <size_t Size>
    static void prefetchBytes(void const* place) {
        auto const* bytes = static_cast<char const*>(place);
#pragma GCC unroll 8
        for (size_t offset = 0; offset < Size; offset += 64)
            __builtin_prefetch(bytes + offset);
        __builtin_prefetch(bytes + Size - 1);
    }

    NodePool<InternalNode> internals;
    NodePool<LeafNode> leaves;
    // Ends (joins its helper) before the pools free their blocks.
    LargeBlockFaulter faulter;
    // Reserved blocks not yet given to the faulter.
    std::vector<void*> unfaulted;
    Node* root;
    // Reused by every removal, so that removing allocates nothing.
    std::vector<Node*> eliminatedScratch;
    // With unique keys: the number of the leaf holding each key, noLeaf for none.
    static constexpr uint32_t noLeaf = 0xffffffffu;
    std::vector<uint32_t> leafOfKey;
    // The volume of the unit sphere in three dimensions, as the constant 4.188790 (4 pi / 3).
    ElemTypeReal unitSphereVolume = static_cast<ElemTypeReal>(4.188790f);
};

} // namespace qvl::bricks
