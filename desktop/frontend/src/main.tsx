import { startPage } from './boot/startPage';
import './styles/index.css';

const rootElement = document.getElementById('root');
if (rootElement) startPage(window.location.search, rootElement);
