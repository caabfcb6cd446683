// The knowledge-graph view's state: which subgraph is asked for, the newest
// answer laid out, the selection and the view transform.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { Services } from '../services/services';
import { failureText } from '../workspace/failureText';
import {
  fitTransform,
  keptEdges,
  kIdentityTransform,
  layoutGraph,
  kZoomButtonCentre,
  zoomAround,
  type Point,
  type Positions,
  type ViewTransform,
} from './graphLayout';
import { kEmptyGraph, readGraph, type GraphEdge, type GraphSource, type KnowledgeGraph } from './graphRecords';

export const kSearchLimit = 240;

interface GraphRequest {
  query: string;
  focusId: string | null;
  // Raised by every request but a source change, so asking the same again
  // loads again.
  refresh: number;
}

const kOverview: GraphRequest = { query: '', focusId: null, refresh: 0 };

export interface KnowledgeGraphState {
  source: GraphSource;
  search: string;
  graph: KnowledgeGraph;
  edges: GraphEdge[];
  positions: Positions;
  selected: string | null;
  transform: ViewTransform;
  loading: boolean;
  error: string;
  // Changes with every load, so a drag in progress ends.
  generation: number;
  setSearch(text: string): void;
  chooseSource(source: GraphSource): void;
  submitSearch(): void;
  overview(): void;
  expand(): void;
  refresh(): void;
  select(id: string | null): void;
  moveNode(id: string, to: Point): void;
  setTransform(transform: ViewTransform): void;
  zoomBy(factor: number, around?: Point): void;
  fit(): void;
  openFile(path: string): void;
}

export function useKnowledgeGraph(services: Services, revision: number): KnowledgeGraphState {
  const [source, setSource] = useState<GraphSource>('documents');
  const [search, setSearchText] = useState('');
  const [request, setRequest] = useState<GraphRequest>(kOverview);
  const [graph, setGraph] = useState<KnowledgeGraph>(kEmptyGraph);
  const [positions, setPositions] = useState<Positions>(() => new Map());
  const [selected, setSelected] = useState<string | null>(null);
  const [transform, setTransform] = useState<ViewTransform>(kIdentityTransform);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [generation, setGeneration] = useState(0);
  const latest = useRef(0);
  const positionsRef = useRef<Positions>(positions);
  positionsRef.current = positions;

  const { query, focusId, refresh: refreshCount } = request;
  useEffect(() => {
    latest.current += 1;
    const ticket = latest.current;
    const current = () => ticket === latest.current;
    setLoading(true);
    setError('');
    setGeneration(ticket);
    setGraph(kEmptyGraph);
    setPositions(new Map());
    setSelected(null);
    services.knowledgeGraph(source, query, focusId).then(
      (answer) => {
        if (!current()) return;
        const read = readGraph(answer);
        const laid = layoutGraph(read.nodes, read.edges);
        setGraph(read);
        setPositions(laid);
        setTransform(fitTransform(laid));
        if (focusId !== null && laid.has(focusId)) setSelected(focusId);
        setLoading(false);
      },
      (failure: unknown) => {
        if (!current()) return;
        setError(failureText(failure));
        setLoading(false);
      },
    );
    return () => {
      latest.current += 1;
    };
  }, [services, source, query, focusId, refreshCount, revision]);

  const edges = useMemo(() => keptEdges(graph.nodes, graph.edges), [graph]);

  const chooseSource = useCallback((next: GraphSource) => {
    setSearchText('');
    setSource(next);
    setRequest(kOverview);
  }, []);
  const submitSearch = useCallback(() => {
    setRequest((previous) => ({ query: search.trim(), focusId: null, refresh: previous.refresh + 1 }));
  }, [search]);
  const overview = useCallback(() => {
    setSearchText('');
    setRequest((previous) => ({ query: '', focusId: null, refresh: previous.refresh + 1 }));
  }, []);
  const expand = useCallback(() => {
    if (selected === null) return;
    setSearchText('');
    setRequest((previous) => ({ query: '', focusId: selected, refresh: previous.refresh + 1 }));
  }, [selected]);
  const refresh = useCallback(() => {
    setRequest((previous) => ({ ...previous, refresh: previous.refresh + 1 }));
  }, []);
  const moveNode = useCallback((id: string, to: Point) => {
    setPositions((previous) => (previous.has(id) ? new Map(previous).set(id, to) : previous));
  }, []);
  const zoomBy = useCallback((factor: number, around: Point = kZoomButtonCentre) => {
    setTransform((previous) => zoomAround(previous, around, factor));
  }, []);
  const fit = useCallback(() => setTransform(fitTransform(positionsRef.current)), []);
  const openFile = useCallback(
    (path: string) => {
      services.openPath(path).catch((failure: unknown) => setError(failureText(failure)));
    },
    [services],
  );

  return {
    source,
    search,
    graph,
    edges,
    positions,
    selected,
    transform,
    loading,
    error,
    generation,
    setSearch: (text) => setSearchText(text.slice(0, kSearchLimit)),
    chooseSource,
    submitSearch,
    overview,
    expand,
    refresh,
    select: setSelected,
    moveNode,
    setTransform,
    zoomBy,
    fit,
    openFile,
  };
}
