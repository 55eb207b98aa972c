// The stand-in page: greets the host once and shows its answer.
import { invoke } from './bridge.js';

const PRODUCT_NAME = 'Quillora';

const greeting = document.getElementById('greeting');
invoke('greet', { name: PRODUCT_NAME }).then(
  (answer) => {
    greeting.textContent = answer;
  },
  (failure) => {
    greeting.textContent = String(failure);
  },
);
